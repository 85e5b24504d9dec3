// CIaOsFile through the real module: exports of the system root's etc/exports and the
// mounted file systems, compared with findmnt.
#include "file_fixture.h"

#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <cstdio>

using namespace file_test;

namespace {

// One field of findmnt's answer for the file system that holds `path`.
std::string findmnt(const std::string& column, const std::string& path) {
    // -n drops the header, -o picks the column and -T finds the file system holding the path.
    // Error output is discarded.
    std::string cmd = "findmnt -n -o " + column + " -T '" + path + "' 2>/dev/null";
    FILE* f = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (f && std::fgets(buf, sizeof buf, f)) out += buf;
    if (f) ::pclose(f);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

TEST_F(FileTest, ExportsOfTheRootsExportsFile) {
    write("srv/pub/x", "x");
    write("srv/priv/x", "x");
    const iastring pub = f(u"createFSExport", {{u"index", node("srv/pub")},
                                                {u"shareName", u"pub"},
                                                {u"description", u"public files"},
                                                {u"options", u"READ|WRITE"}});
    const iastring priv = f(u"createFSExport", {{u"index", node("srv/priv")}, {u"shareName", u"priv"}, {u"options", u""}});
    const std::string exports = read("etc/exports");
    // READ|WRITE becomes rw, and empty options become ro. Both lines add root_squash, sync and
    // no_subtree_check.
    EXPECT_NE(exports.find(at("srv/pub") + " *(rw,root_squash,sync,no_subtree_check)"), std::string::npos) << exports;
    EXPECT_NE(exports.find(at("srv/priv") + " *(ro,root_squash,sync,no_subtree_check)"), std::string::npos) << exports;
    struct {
        const char16_t* method;
        iastring share, expected;
    } cases[] = {
        {u"getShareName", pub, u"pub"},        {u"getFSName", pub, p("srv/pub")},  {u"getShareDescription", pub, u"public files"},
        {u"getExportOptions", pub, u"READ|WRITE"}, {u"getExportOptions", priv, u""}, {u"FSExportIsShared", pub, u"true"},
        {u"getShareDescription", priv, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(iastring(c.method) + u" " + c.share));
        EXPECT_EQ(on(c.method, c.share), c.expected);
    }
    // A share name can be used once.
    EXPECT_THROW(f(u"createFSExport", {{u"index", node("srv/priv")}, {u"shareName", u"pub"}, {u"options", u""}}), ESyException)
        << "the name is taken";
    // Only directories can be exported.
    EXPECT_THROW(f(u"createFSExport", {{u"index", node("srv/pub/x")}, {u"shareName", u"file"}, {u"options", u""}}), ESyException)
        << "only directories";

    EXPECT_EQ(f(u"setExportOptions", {{u"index", priv}, {u"options", u"read|write|root"}}), u"");
    // Lower-case option names are accepted and read back in upper case. ROOT turns root_squash
    // into no_root_squash.
    EXPECT_EQ(on(u"getExportOptions", priv), u"READ|WRITE|ROOT");
    EXPECT_NE(read("etc/exports").find(at("srv/priv") + " *(rw,no_root_squash,sync,no_subtree_check)"), std::string::npos);
    EXPECT_EQ(on(u"FSExportUnshare", pub), u"");
    // Unshare and share toggle the shared state of the same handle, and the export is not in use.
    EXPECT_EQ(on(u"FSExportIsShared", pub), u"false");
    EXPECT_EQ(on(u"FSExportIsInUse", pub), u"false");
    EXPECT_EQ(on(u"FSExportShare", pub), u"");
    EXPECT_EQ(on(u"FSExportIsShared", pub), u"true");

    std::vector<iastring> names;
    const iastring it = f(u"newFSExportIter");
    while (on(u"FSExportIterIsDone", it) == u"false") {
        names.push_back(on(u"getShareName", on(u"FSExportIterGet", it)));
        EXPECT_EQ(on(u"FSExportIterNext", it), u"ok");
    }
    // Exports are walked in the order they were created.
    EXPECT_EQ(names, (std::vector<iastring>{u"pub", u"priv"}));
    // newFSExport looks an export up by its share name.
    EXPECT_EQ(on(u"getFSName", f(u"newFSExport", {{u"share", u"priv"}})), p("srv/priv"));
    EXPECT_THROW(f(u"newFSExport", {{u"share", u"nosuch"}}), ESyException);

    const iastring acl = on(u"FSExportGetACL", pub);
    f(u"aclModifyRights", {{u"index", acl}, {u"aclType", u"COMPATIBLE_FILE"}, {u"rights", u"g:staff:rx"}});
    EXPECT_EQ(f(u"FSExportSetACL", {{u"index", pub}, {u"aclIndex", acl}}), u"");
    // The staff entry reaches the exported directory's own ACL, whose other r-x comes from the
    // directory's mode.
    EXPECT_EQ(this->acl("srv/pub"), "user::rwx,group::r-x,group:1600:r-x,mask::r-x,other::r-x");
}

TEST_F(FileTest, MountsAsFindmntSeesThem) {
    write("d/f", "x");
    const iastring m = on(u"getFSMount", node("d/f"));
    EXPECT_EQ(u8(on(u"getMountPoint", m)), findmnt("TARGET", at("d/f")));
    EXPECT_EQ(u8(on(u"FSMount_getFSName", m)), findmnt("SOURCE", at("d/f")));
    EXPECT_EQ(on(u"Path_toString", on(u"FSMount_getMountPointPathObject", m)), on(u"getMountPoint", m));
    const std::string type = findmnt("FSTYPE", at("d/f"));
    // Types starting with nfs, and cifs, count as NETWORK. Everything else counts as LOCAL.
    EXPECT_EQ(on(u"getFSType", m), type.rfind("nfs", 0) == 0 || type == "cifs" ? u"NETWORK" : u"LOCAL") << type;
    EXPECT_EQ(on(u"isMounted", m), u"true");
    EXPECT_EQ(on(u"isInUse", m), u"true");
    const std::string options = findmnt("OPTIONS", at("d/f"));
    const iastring text = on(u"getMountOptions", m);
    // Options starting with rw mean the text starts with READ|WRITE, otherwise with READ.
    EXPECT_TRUE(stringStartsWith(text, options.rfind("rw", 0) == 0 ? u"READ|WRITE" : u"READ")) << u8(text);

    struct statvfs sv {};
    ASSERT_EQ(::statvfs(at("d").c_str(), &sv), 0);
    const double mb = 1024.0 * 1024.0;
    const double used = double(sv.f_blocks - sv.f_bfree) * double(sv.f_frsize) / mb;
    // The tolerance of 5% of the used space plus 64 MB allows the disk to change between statvfs
    // and the module's own query.
    EXPECT_NEAR(std::stod(u8(on(u"getUsedSpace", m))), used, used * 0.05 + 64);
    EXPECT_NEAR(std::stod(u8(on(u"getFreeSpace", m))), double(sv.f_bavail) * double(sv.f_frsize) / mb, used * 0.05 + 64);
    EXPECT_GE(std::stod(u8(on(u"getQuota", m))), std::stod(u8(on(u"getFreeSpace", m))) - 64);

    // POSIX ACL support as the file system answers it.
    bool keeps = ::getxattr(at("d/f").c_str(), "system.posix_acl_access", nullptr, 0) >= 0 || errno == ENODATA;
    EXPECT_EQ(on(u"supportsACLs", m), keeps ? u"true" : u"false");
    // None of these queries reported a system error.
    EXPECT_TRUE(messages("syslib.NT.generic").empty());

    // Every mounted file system once, in the kernel's order.
    std::vector<std::string> points;
    const iastring it = f(u"newFSMountIter");
    while (on(u"FSMountIterIsDone", it) == u"false") {
        const iastring each = on(u"FSMountIterGet", it);
        points.push_back(u8(on(u"getMountPoint", each)));
        const iastring type = on(u"getFSType", each);
        EXPECT_TRUE(type == u"LOCAL" || type == u"NETWORK" || type == u"CDROM") << u8(type);
        on(u"FSMountIterNext", it);
    }
    std::vector<std::string> expected;
    // -l prints one target per line, and --kernel keeps the kernel's mount table order.
    FILE* f = ::popen("findmnt -l -n -o TARGET --kernel", "r");
    char buf[4096];
    while (f && std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        expected.push_back(line);
    }
    if (f) ::pclose(f);
    // The module's walk must list the same mount points in the same order, with none left out or
    // repeated.
    EXPECT_EQ(points, expected);
}
