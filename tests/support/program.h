// Runs the built host program in a folder, as a user runs it.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/tempdir.h"

namespace testing_support {

struct Outcome {
    int status;
    std::string out, err;
};

// Runs shell text in the folder: its stdout, stderr and exit status.
inline Outcome runIn(const TempDir& dir, const std::string& command) {
    TempDir errDir;
    const std::string errFile = errDir / "stderr.txt";
    std::string cmd = "cd '" + dir.path().string() + "' && " + command + " 2>'" + errFile + "'";
    Outcome r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = readFile(errFile);
    return r;
}

// `args` is shell text: quote what needs quoting.
inline Outcome quillon(const TempDir& dir, const std::string& args) {
    return runIn(dir, KESTRUM_BUILD_DIR "/bin/quillon --quiet " + args);
}

}  // namespace testing_support
