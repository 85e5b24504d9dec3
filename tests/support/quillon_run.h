// Runs the real quillon program in a test's directory, and the sqlite3 shell on its tables.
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

// `args` is shell text after the program name; stdout and stderr are kept apart.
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

// The sqlite3 shell's output for `sql` on the database `db`; "" and a failed test when it fails.
inline std::string sqlite(const std::string& db, const std::string& sql) {
    const std::string sqlFile = db + ".sql";
    writeFile(sqlFile, sql);
    FILE* p = popen(("sqlite3 -batch '" + db + "' < '" + sqlFile + "' 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int st = pclose(p);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("sqlite3 failed: " + out);
    return out;
}

}  // namespace testing_support
