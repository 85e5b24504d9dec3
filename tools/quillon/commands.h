// The commands of the host program.
#pragma once

#include <string>
#include <vector>

namespace quillon {

// Exit status: 0 done, 1 failed, 2 usage error.
int runCommand(const std::string& command, const std::vector<std::string>& args);
int runScript(const std::vector<std::string>& args);
// Pending reboot and re-login requests and staged replacements, reported at the end of a run.
void reportPendingActions();
// Puts the staged replacements in place (after the restart); 1 when any is left or lost.
int completePendingReplacements();
// The preview's closing line on stdout; the exit status tells what the plans found.
int reportPreview(int rc);

}  // namespace quillon
