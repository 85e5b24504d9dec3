// Temporary directories, a temporary system root and small file helpers for the
// file-system tests.
#pragma once

#include "support/pe_builder.h"
#include "support/system_root.h"
#include "support/tempdir.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/sy/filesystem.h"
#include "host/syslib.h"

namespace fstest {

// A scratch directory `dir` and a system root `root` holding etc/passwd (root 0,
// alice 1501, bob 1502) and etc/group (root 0, staff 1600, devs 1601).
class FsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ISyFileSystem& fs() { return m_factory->getFileSystem(); }
    CIaRef<ISyPath> path(const std::string& p) { return fs().makePath(quillon::fromUtf8(p)); }
    std::string at(const std::string& rel) const { return dir + "/" + rel; }

    testing_support::CSystemRoot m_root{
        {"passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1501:1600::/home/alice:/bin/sh\nbob:x:1502:1600::/home/bob:/bin/sh\n"},
        {"group", "root:x:0:\nstaff:x:1600:alice,bob\ndevs:x:1601:bob\n"}};
    testing_support::TempDir m_scratch;
    std::string dir;   // the scratch directory
    std::string root;  // the system root
    std::unique_ptr<ISyslibFactory> m_factory;
};

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
using testing_support::readFile;
bool existsNoFollow(const std::string& path);
struct stat lstatOf(const std::string& path);
// Names in a directory, sorted, "." and ".." left out.
std::vector<std::string> listDir(const std::string& path);
// The access (or default) ACL as getfacl prints it, numeric, one line: "user::rw-,user:1501:r--,…".
std::string aclText(const std::string& path, bool defaults = false);
// A minimal PE32 image with a version resource of the given file version.
using testing_support::peWithVersion;

}  // namespace fstest
