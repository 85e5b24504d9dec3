// CIaOsFile through the real module: ACL objects of nodes, as getfacl sees them.
#include "file_fixture.h"

#include <sys/stat.h>

using namespace file_test;

TEST_F(FileTest, AclTextsByTypeAndTheirConversionFailure) {
    write("f", "x");
    // Mode 0640 fixes the entries that follow: owner rw-, group r--, other ---. Each text form of
    // the ACL spells them out.
    ASSERT_EQ(::chmod(at("f").c_str(), 0640), 0);
    const iastring acl = on(u"getACL", node("f"));
    // Type names match without regard to case: "compatible_file", "FileSystem" and
    // "COMPATIBLE_FILE" are all accepted.
    EXPECT_EQ(f(u"aclToString", {{u"index", acl}, {u"aclType", u"compatible_file"}}), u"u::rw-,g::r--,o::---");
    EXPECT_EQ(f(u"aclToString", {{u"index", acl}, {u"aclType", u"FileSystem"}}),
              u"# owner: root\n# group: root\nuser::rw-\ngroup::r--\nother::---\n");
    try {
        // REGISTRY_KEY is a known type name that has no meaning for a node, so it raises
        // ESyException of kind NOT_SUPPORTED, not a conversion error.
        f(u"aclToString", {{u"index", acl}, {u"aclType", u"REGISTRY_KEY"}});
        ADD_FAILURE() << "no exception";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.kind(), ESyException::NOT_SUPPORTED);
    }
    // "posix" is no type name at all, so the call fails with the plain text "conversion error".
    EXPECT_EQ(raised<std::runtime_error>(u"aclToString", {{u"index", acl}, {u"aclType", u"posix"}}), "conversion error");
    auto failed = messages("modlib.conversionFromStringFailed");
    ASSERT_EQ(failed.size(), 1u);
    // Exactly one conversion-failure message is logged, and it names the enumeration eACLType and
    // the text that failed.
    EXPECT_TRUE(has(failed[0], R"("params":["eACLType","posix"])")) << failed[0];
}

TEST_F(FileTest, ModifiedAclSetOnANodeIsWhatGetfaclShows) {
    write("f", "x");
    const iastring n = node("f");
    const iastring acl = on(u"getACL", n);
    // alice and staff are resolved as accounts, and getfacl shows them by number (1501 and 1600).
    // Until setACL, only the ACL object changes.
    EXPECT_EQ(f(u"aclModifyRights", {{u"index", acl}, {u"aclType", u"COMPATIBLE_FILE"}, {u"rights", u"u:alice:rw,g:staff:r"}}), u"ok");
    EXPECT_EQ(f(u"setACL", {{u"index", n}, {u"aclIndex", acl}}), u"ok");
    // The mask rw- is the union of alice rw-, group r-- and staff r--. other r-- comes from the
    // file's own mode.
    EXPECT_EQ(this->acl("f"), "user::rw-,user:1501:rw-,group::r--,group:1600:r--,mask::rw-,other::r--");
    // Reading the ACL back from the node gives names again, with the mask written as m::.
    EXPECT_EQ(f(u"aclToString", {{u"index", on(u"getACL", n)}, {u"aclType", u"COMPATIBLE_FILE"}}),
              u"u::rw-,u:alice:rw-,g::r--,g:staff:r--,m::rw-,o::r--");
    // A bad entry changes nothing.
    EXPECT_THROW(f(u"aclModifyRights", {{u"index", acl}, {u"aclType", u"COMPATIBLE_FILE"}, {u"rights", u"u:alice:rw,u:nosuch:r"}}),
                 ESyException);
    // The object still holds what it held before the failed call, so the valid alice part of that
    // call left no trace either.
    EXPECT_EQ(f(u"aclToString", {{u"index", acl}, {u"aclType", u"COMPATIBLE_FILE"}}),
              u"u::rw-,u:alice:rw-,g::r--,g:staff:r--,m::rw-,o::r--");
    bool logged = false;
    for (const auto& l : logLines())
        logged |= has(l, "setting ACL of node '" + at("f") + "' to 'u::rw-,u:alice:rw-,g::r--,g:staff:r--,m::rw-,o::r--' with mode 'INHERITNONE'");
    EXPECT_TRUE(logged) << "the plain log line names node, ACL and mode";
}

// The directory gets the whole ACL and its default; below, the granted entries are added on
// top of each node's own ACL, execute on files only where someone may run them already.
TEST_F(FileTest, NewAclWithInheritanceReachesTheTree) {
    write("top/sub/file", "x");
    const iastring top = node("top");
    const iastring acl = f(u"newACL");
    // A new ACL grants nothing to owner, group or other until rights are added.
    EXPECT_EQ(f(u"aclToString", {{u"index", acl}, {u"aclType", u"COMPATIBLE_FILE"}}), u"u::---,g::---,o::---");
    f(u"aclModifyRights", {{u"index", acl}, {u"aclType", u"COMPATIBLE_FILE"}, {u"rights", u"u::rwx,g::rx,g:devs:rx"}});
    EXPECT_EQ(f(u"setACL", {{u"index", top}, {u"aclIndex", acl}, {u"mode", u"INHERITFILES|INHERITDIRECTORIES"}}), u"ok");
    // The mask r-x is the union of group r-x and devs (1601) r-x. other stays --- as in the new
    // ACL.
    const std::string expect = "user::rwx,group::r-x,group:1601:r-x,mask::r-x,other::---";
    EXPECT_EQ(this->acl("top"), expect);
    EXPECT_EQ(this->acl("top", true), expect);
    // sub keeps other r-x from its own mode, and the granted devs entry r-x is added on top.
    EXPECT_EQ(this->acl("top/sub", true), "user::rwx,group::r-x,group:1601:r-x,mask::r-x,other::r-x");
    // On the file the granted r-x loses execute and becomes r--, so the mask is r-- as well.
    EXPECT_EQ(this->acl("top/sub/file"), "user::rw-,group::r--,group:1601:r--,mask::r--,other::r--");
    bool logged = false;
    // The log line carries both inheritance flags joined by | exactly as passed.
    for (const auto& l : logLines()) logged |= has(l, "' with mode 'INHERITFILES|INHERITDIRECTORIES'");
    EXPECT_TRUE(logged);
}
