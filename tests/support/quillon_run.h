// The sqlite3 shell on a test's tables, beside the program runs of program.h.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/program.h"
#include "support/tempdir.h"

namespace testing_support {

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
