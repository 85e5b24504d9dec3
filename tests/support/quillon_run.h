// Runs the built host program as a user does, in a test's folder.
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

// `quillon --quiet ARGS` in DIR (ARGS as shell words); its status, stdout and stderr.
inline Outcome quillon(const TempDir& dir, const std::string& args) {
    const std::string errFile = dir / "stderr.txt";
    std::string cmd = "cd '" + dir.path().string() + "' && " KESTRUM_BUILD_DIR "/bin/quillon --quiet " + args + " 2>'" + errFile + "'";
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

}  // namespace testing_support
