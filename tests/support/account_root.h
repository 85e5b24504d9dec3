// A temporary system root with account files, for tests that create, change and remove
// accounts without touching the machine's own.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support/tempdir.h"

namespace testing_support {

// etc/passwd, group, shadow, gshadow and login.defs holding root, nobody and the groups
// users (GID 100) and nogroup; new ids from 2000. The homes and shells the entries name
// exist below the root, so pwck finds nothing to report.
inline void makeAccountRoot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    for (const char* d : {"etc", "home", "root", "nonexistent", "bin", "usr/sbin"}) fs::create_directories(root / d);
    auto write = [&](const char* rel, const char* text, mode_t mode) {
        writeFile((root / rel).string(), text);
        ::chmod((root / rel).c_str(), mode);
    };
    write("etc/passwd", "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n", 0644);
    write("etc/group", "root:x:0:\nusers:x:100:\nnogroup:x:65534:\n", 0644);
    write("etc/shadow", "root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n", 0640);
    write("etc/gshadow", "root:*::\nusers:*::\nnogroup:*::\n", 0640);
    write("etc/login.defs", "UID_MIN 2000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 60000\nUSERGROUPS_ENAB no\n", 0644);
    for (const char* shell : {"bin/bash", "bin/sh", "usr/sbin/nologin"}) write(shell, "", 0755);
}

// The four account files as one text, to compare before and after.
inline std::string accountFiles(const std::filesystem::path& root) {
    std::string out;
    for (const char* f : {"etc/passwd", "etc/group", "etc/shadow", "etc/gshadow"})
        out += std::string("== ") + f + "\n" + readFile((root / f).string());
    return out;
}

// What is wrong with the root's account files: a line without its field count, a user
// missing from shadow, a group missing from gshadow, or what grpck and pwck report. "" when
// nothing is.
inline std::string accountFileProblems(const std::filesystem::path& root) {
    std::string problems;
    auto names = [&](const char* rel, std::size_t fields) {
        std::set<std::string> out;
        std::istringstream in(readFile((root / rel).string()));
        for (std::string line; std::getline(in, line);) {
            std::size_t colons = 0;
            for (char c : line) colons += c == ':';
            if (colons + 1 != fields) problems += std::string(rel) + ": " + line + "\n";
            out.insert(line.substr(0, line.find(':')));
        }
        return out;
    };
    auto users = names("etc/passwd", 7), shadow = names("etc/shadow", 9);
    auto groups = names("etc/group", 4), gshadow = names("etc/gshadow", 4);
    for (const auto& u : users)
        if (!shadow.count(u)) problems += "user " + u + " is not in etc/shadow\n";
    for (const auto& g : groups)
        if (!gshadow.count(g)) problems += "group " + g + " is not in etc/gshadow\n";
    for (const char* tool : {"grpck", "pwck"}) {
        std::string cmd = std::string("/usr/sbin/") + tool + " -r -R '" + root.string() + "' 2>&1";
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        std::array<char, 512> buf;
        for (std::size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
        if (pclose(p) != 0) problems += std::string(tool) + ": " + out;
    }
    return problems;
}

}  // namespace testing_support
