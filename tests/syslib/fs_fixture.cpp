/*
 * Sets up each file-system test with a scratch directory and a system root whose config builds the
 * library factory, and gives helpers that check results through the kernel and getfacl rather than
 * through the library. SetUp must run before fs() or path() is used, as both go through the
 * factory.
 */
#include "fs_fixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace fstest {

void FsTest::SetUp() {
    dir = m_scratch.path().string();
    root = m_root.path();
    m_factory = createSyslibFactory(m_root.config());
}

void FsTest::TearDown() { m_factory.reset(); }

// chmod after writing sets the given mode even on an existing file, whatever the umask.
void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

// lstat, so a dangling link still counts as present.
bool existsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat lstatOf(const std::string& path) {
    struct stat st {};
    // A failed lstat is reported but not fatal, and the caller then gets a zeroed stat.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> out;
    // A directory that cannot be opened lists as empty.
    if (DIR* d = ::opendir(path.c_str())) {
        while (auto* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string aclText(const std::string& path, bool defaults) {
    // getfacl, so the tests read ACLs through another tool than the library under test
    std::string cmd = "getfacl -n -c -p " + std::string(defaults ? "-d " : "-a ") + "-- '" + path + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return "<popen failed>";
    std::string out, line;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) {
        line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        auto hash = line.find('\t');  // "#effective:" remarks
        if (hash != std::string::npos) line.resize(hash);
        if (line.empty()) continue;
        if (!out.empty()) out += ",";
        out += line;
    }
    ::pclose(p);
    return out;
}

}  // namespace fstest
