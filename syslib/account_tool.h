// Running the shadow-utils programs that change accounts.
#pragma once

#include <string>
#include <vector>

namespace syslib {

// Runs PROGRAM (an absolute path) with ARGS as its argument vector, never through a shell,
// in a clean environment with only fds 0-2. INPUT, when not empty, is written to its
// standard input (the way a password reaches chpasswd); otherwise stdin is /dev/null.
// A start failure throws the errno; an exit status other than 0 throws it with the
// program's own output in the text, any occurrence of SECRET replaced by "*...".
void runAccountTool(const std::string& program, const std::vector<std::string>& args, const std::string& input = {},
                    const std::string& secret = {});

}  // namespace syslib
