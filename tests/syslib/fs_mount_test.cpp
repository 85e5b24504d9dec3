// Mounts from the mount table; PERMANENT from the root's etc/fstab.
#include "fs_fixture.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <map>

using namespace fstest;
using quillon::toUtf8;

class FsMount : public FsTest {};

TEST_F(FsMount, TheMountOfANodeIsTheLongestMountPointAbove) {
    auto m = fs().getNode(*path(dir))->getMount();
    std::string point = toUtf8(m->getMountPoint()->toString());
    // The mount point must be a prefix of the scratch directory.
    EXPECT_EQ(dir.compare(0, point.size(), point), 0) << point;
    // The same as any other mount listed for a longer prefix: none is longer.
    for (auto it = fs().getMounts(); !it->isDone(); it->next()) {
        std::string p = toUtf8(it->get()->getMountPoint()->toString());
        // A longer point counts only if it ends at dir or before a slash, so /tm is no match for
        // /tmp/x; finding one means the reported mount was not the deepest.
        if (p.size() > point.size() && dir.compare(0, p.size(), p) == 0 && (dir.size() == p.size() || dir[p.size()] == '/'))
            ADD_FAILURE() << "longer mount point " << p;
    }
    struct statvfs sv {};
    ASSERT_EQ(::statvfs(dir.c_str(), &sv), 0);
    // Blocks free to non-root users times fragment size, with 64 MiB of slack for other writers
    // between the two reads.
    EXPECT_NEAR(m->getFreeSpace()->bytes(), double(sv.f_bavail) * sv.f_frsize, 64.0 * 1024 * 1024);
    EXPECT_GT(m->getUsedSpace()->bytes(), 0u);
    EXPECT_TRUE(m->isMounted());
    EXPECT_TRUE(m->getMountOptions() & FSMount::MO_READ);
    iastring remote;
    // getRemoteName must return true exactly for network mounts, whatever it puts in remote.
    EXPECT_EQ(fs().getRemoteName(*path(dir), remote), m->getFSType() == FSMount::FST_NETWORK);
}

TEST_F(FsMount, TypesAndOptionsOfTheMountTable) {
    bool sawProc = false;
    for (auto it = fs().getMounts(); !it->isDone(); it->next()) {
        auto m = it->get();
        std::string type = toUtf8(m->getFSTypeName());
        SCOPED_TRACE(type);
        // The type name alone decides the kind: these four are network, iso9660 and udf are
        // CD-ROM, and all else is local.
        if (type == "nfs" || type == "nfs4" || type == "cifs" || type == "fuse.sshfs")
            EXPECT_EQ(m->getFSType(), unsigned(FSMount::FST_NETWORK));
        else if (type == "iso9660" || type == "udf")
            EXPECT_EQ(m->getFSType(), unsigned(FSMount::FST_CDROM));
        else
            EXPECT_EQ(m->getFSType(), unsigned(FSMount::FST_LOCAL));
        if (toUtf8(m->getMountPoint()->toString()) == "/proc") {
            sawProc = true;
            std::string table = readFile("/proc/self/mountinfo");
            // 60 characters from the first " /proc " field, enough to hold the per-mount options.
            auto line = table.substr(table.find(" /proc "), 60);
            // In mountinfo the fields before " - " hold the per-mount options, so nosuid is looked
            // for only there, not in the super-block options after it.
            bool nosuid = line.substr(0, line.find(" - ")).find("nosuid") != std::string::npos;
            EXPECT_EQ(bool(m->getMountOptions() & FSMount::MO_NOSUID), nosuid) << line;
            EXPECT_EQ(bool(m->getMountOptions() & FSMount::MO_WRITE), line.find(" rw,") != std::string::npos) << line;
            // The test root has no fstab, so /proc cannot be permanent.
            EXPECT_FALSE(m->getMountOptions() & FSMount::MO_PERMANENT);
        }
    }
    EXPECT_TRUE(sawProc);
}

TEST_F(FsMount, PermanentWhenTheRootsFstabListsIt) {
    auto m = fs().getMount(*path(dir));
    std::string point = toUtf8(m->getMountPoint()->toString());
    EXPECT_FALSE(m->getMountOptions() & FSMount::MO_PERMANENT);
    // The fstab is written after m was obtained, so the options must be read at each call; the
    // point in the comment line must not count, while the UUID line must.
    writeFile(root + "/etc/fstab", "# comment " + point + "\nUUID=1234  " + point + "  ext4  defaults  0 1\n");
    EXPECT_TRUE(m->getMountOptions() & FSMount::MO_PERMANENT);
}

TEST_F(FsMount, OptionsTextIsFindmnts) {
    // findmnt merges the mount's and the file system's options the same way.
    FILE* p = ::popen("findmnt -rn -o TARGET,OPTIONS 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    std::map<std::string, std::string> listed;
    char line[8192];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        // The options are the last field and hold no blanks, so the target is everything before
        // the last blank.
        auto blank = l.rfind(' ');
        if (blank != std::string::npos) listed[l.substr(0, blank)] = l.substr(blank + 1);
    }
    // A failed or empty findmnt run skips the test rather than failing it.
    if (::pclose(p) != 0 || listed.empty()) GTEST_SKIP() << "findmnt is not there";
    int compared = 0;
    for (auto it = fs().getMounts(); !it->isDone(); it->next()) {
        std::string point = toUtf8(it->get()->getMountPoint()->toString());
        auto found = listed.find(point);
        // Points with a blank or backslash are skipped, as raw output writes them escaped and they
        // would not match.
        if (found == listed.end() || point.find_first_of(" \\") != std::string::npos) continue;
        SCOPED_TRACE(point);
        EXPECT_EQ(toUtf8(it->get()->getMountOptionsText()), found->second);
        ++compared;
    }
    // At least one mount must have been compared.
    EXPECT_GT(compared, 0);
}
