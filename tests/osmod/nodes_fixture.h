// The CIaOsNodes tests' fixture: tOS_NODES rows in the test's key database, files in its
// temporary directory, accounts in its temporary system root.
#pragma once

#include "support/pe_builder.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace nodes_test {

// The full tOS_NODES column list that rows() hands to table(); each test row sets only the cells
// it names.
const iastringlist kColumns{u"Condition",        u"OpMode",           u"NodeName",         u"NodeType",
                            u"NodePattern",      u"NodePermission",   u"NodeTarget",       u"NodeVersion",
                            u"NodeMountPoint",   u"NodeMountPointType", u"NodeMountPointFreeSpace",
                            u"NodeMountPointUsedSpace", u"NodeSize", u"NodeCreationTime", u"NodeModificationTime",
                            u"NodeAccessTime",   u"CaseInsensitive",  u"MoveByChance",     u"CopyByChance",
                            u"FollowLinks",      u"NotOnNfs",         u"Recursive",        u"CopyIfNewer"};

class NodesTest : public testing_support::ModuleTest {
protected:
    // Each test gets its own accounts: alice is uid 1501, bob is uid 1502, staff is gid 1600 and
    // devs is gid 1601, with alice in devs. The permission tests expect exactly these numbers in
    // getfacl -n output, so changing an id here means changing those expectations too.
    void SetUp() override {
        ModuleTest::SetUp();
        std::filesystem::create_directories(dir.path() / "etc");
        write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1501:1600::/home/alice:/bin/sh\n"
                            "bob:x:1502:1600::/home/bob:/bin/sh\n");
        write("etc/group", "root:x:0:\nstaff:x:1600:\ndevs:x:1601:alice\n");
    }
    // A path in the test's directory, as module text.
    iastring p(const std::string& rel) { return quillon::fromUtf8(dir / rel); }
    // The native form of the same path, for direct file-system calls made outside the module.
    std::string at(const std::string& rel) { return dir / rel; }
    // Parent directories are made first, so nested names such as "a/b/c" work. Content goes out in
    // binary mode, so non-UTF-8 bytes reach the file unchanged. An existing file is truncated and
    // rewritten.
    void write(const std::string& rel, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << content;
    }
    // A missing or unreadable file reads as the empty string, because the stream fails and the
    // iterator range is empty.
    std::string read(const std::string& rel) {
        std::ifstream in(dir / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The JSON log's plan lines (a preview's).
    std::vector<std::string> planLines() {
        std::vector<std::string> plans;
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"plan\"")) plans.push_back(l);
        return plans;
    }
    // lstat does not follow symlinks, so a link counts as present even when it dangles.
    bool there(const std::string& rel) {
        struct stat st {};
        return ::lstat(at(rel).c_str(), &st) == 0;
    }
    void rows(const std::vector<args_t>& r) { table(u"tOS_NODES", kColumns, r); }
    // BREAKONERROR goes in as a field value. The empty default gets the module's default, which
    // the tests show stopping at the first failed row and throwing.
    iastring run(const char16_t* method, const iastring& breakOnError = u"") {
        return call(u"CIaOsNodes", method, {{u"field(BREAKONERROR)", breakOnError}});
    }
    // Log lines (type "log") containing `part`.
    std::vector<std::string> logsWith(const std::string& part) {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"log\"") && has(l, part)) out.push_back(l);
        return out;
    }
    // getfacl's numeric access (or default) ACL on one line: "user::rw-,user:1501:r--,...".
    std::string acl(const std::string& rel, bool defaults = false) {
        // -n prints numeric ids, -c drops the header comments, -p keeps the absolute path, and -a
        // or -d picks the access or default ACL. stderr is merged into the same output.
        std::string cmd = "getfacl -n -c -p " + std::string(defaults ? "-d " : "-a ") + "-- '" + at(rel) + "' 2>&1";
        FILE* f = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[512];
        while (f && std::fgets(buf, sizeof buf, f)) {
            std::string line = buf;
            // Each entry is cut at the first tab or newline, which drops getfacl's trailing
            // "#effective:" notes. Blank lines are skipped, so the result is just the entries
            // joined by commas.
            line = line.substr(0, line.find_first_of("\t\n"));
            if (line.empty()) continue;
            out += (out.empty() ? "" : ",") + line;
        }
        // If popen failed, nothing was read and the result is empty.
        if (f) ::pclose(f);
        return out;
    }
};

using testing_support::peWithVersion;

}  // namespace nodes_test
