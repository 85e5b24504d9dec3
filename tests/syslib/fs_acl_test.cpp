// ACLs: rights letters, owners, text forms, and round trips through the file system.
#include "fs_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace fstest;
using quillon::toUtf8;

class FsAcl : public FsTest {};

TEST_F(FsAcl, UnknownLettersAndAccountsAreClearErrors) {
    auto acl = fs().newACL();
    try {
        acl->grant(u"alice", SY_ACCOUNT_USER, u"rq");
        FAIL() << "no exception";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.kind(), ESyException::INVALID_ARGUMENT);
        EXPECT_NE(std::string(e.what()).find("'q'"), std::string::npos) << e.what();
    }
    EXPECT_THROW(acl->grant(u"nobody-here", SY_ACCOUNT_USER, u"r"), ESyException);
    EXPECT_THROW(acl->grant(u"alice", SY_ACCOUNT_GROUP, u"r"), ESyException);  // alice is no group
    EXPECT_THROW(acl->modifyRights(FSACL::FILESYSTEM, u"u:alice:rw,u:ghost:r"), ESyException);
    EXPECT_THROW(acl->toString(FSACL::REGISTRY_KEY), ESyException);
    EXPECT_EQ(toUtf8(acl->toString(FSACL::COMPATIBLE_FILE)), "u::---,g::---,o::---");  // nothing half-applied
}

TEST_F(FsAcl, GrantWithdrawAndOwnership) {
    auto acl = fs().newACL();
    acl->grant(u"bob", SY_ACCOUNT_USER, u"rwxo");  // o: bob becomes the owner
    acl->grant(u"alice", SY_ACCOUNT_NONE, u"rx");  // NONE: found as a user
    acl->grant(u"devs", SY_ACCOUNT_NONE, u"r");    // NONE: found as a group
    acl->grant(u"staff", SY_ACCOUNT_GROUP, u"rwo");
    acl->withdraw(u"alice", SY_ACCOUNT_USER, u"x");
    EXPECT_EQ(acl->getOwner(), u"bob");
    EXPECT_EQ(acl->getGroup(), u"staff");
    EXPECT_EQ(toUtf8(acl->toString(FSACL::COMPATIBLE_FILE)), "u::rwx,u:alice:r--,g::rw-,g:devs:r--,m::rw-,o::---");
    acl->withdraw(u"devs", SY_ACCOUNT_GROUP, u"r");  // an entry without rights is gone
    EXPECT_EQ(acl->entries().size(), 4u);
    EXPECT_EQ(toUtf8(acl->toString(FSACL::FILESYSTEM)), "# owner: bob\n# group: staff\nuser::rwx\nuser:alice:r--\ngroup::rw-\nmask::rw-\nother::---\n");
}

TEST_F(FsAcl, SetAndGetRoundTripThroughTheFileSystem) {
    writeFile(at("f"), "x", 0644);
    auto node = fs().getNode(*path(at("f")));
    auto acl = node->getACL();
    EXPECT_EQ(acl->getOwner(), u"root");
    acl->grant(u"alice", SY_ACCOUNT_USER, u"rw");
    acl->grant(u"bob", SY_ACCOUNT_USER, u"o");
    node->setACL(*acl, INHERITNONE);
    EXPECT_EQ(aclText(at("f")), "user::rw-,user:1501:rw-,group::r--,mask::rw-,other::r--");
    EXPECT_EQ(lstatOf(at("f")).st_uid, 1502u);
    auto back = node->getACL();
    EXPECT_EQ(back->getOwner(), u"bob");
    EXPECT_EQ(back->toString(FSACL::COMPATIBLE_FILE), acl->toString(FSACL::COMPATIBLE_FILE));

    // A new ACL replaces everything; a named entry for the node's owner is the owner's entry.
    auto fresh = fs().newACL();
    fresh->grant(u"bob", SY_ACCOUNT_USER, u"rw");
    node->setACL(*fresh, INHERITNONE);
    EXPECT_EQ(aclText(at("f")), "user::rw-,group::---,other::---");
}

// setfacl, so that a tree's starting ACLs come from another tool than the library.
void setfacl(const std::string& args) { ASSERT_EQ(std::system(("setfacl " + args).c_str()), 0) << args; }

TEST_F(FsAcl, WithoutInheritanceTheTreeBelowIsLeftAlone) {
    ASSERT_EQ(::mkdir(at("top").c_str(), 0755), 0);
    writeFile(at("top/file"), "x", 0600);
    auto node = fs().getNode(*path(at("top")));
    auto acl = node->getACL();
    acl->grant(u"devs", SY_ACCOUNT_GROUP, u"rx");
    node->setACL(*acl, INHERITNONE);
    EXPECT_EQ(aclText(at("top")), "user::rwx,group::r-x,group:1601:r-x,mask::r-x,other::r-x");
    EXPECT_EQ(aclText(at("top"), true), "");
    EXPECT_EQ(aclText(at("top/file")), "user::rw-,group::---,other::---");
}

// A recursive change gives the directory the new ACL and a matching default ACL; each node
// below gets the change on top of its own ACL, execute as setfacl's capital X. Links are
// not followed.
TEST_F(FsAcl, RecursiveChangeKeepsWhatLiesBelow) {
    struct Expect {
        const char* node;
        bool defaults;
        const char* acl;
    };
    struct {
        const char* what;
        bool fresh;  // from a new ACL, else from the directory's own
        void (*change)(ISyACL&);
        unsigned inherit;
        std::vector<Expect> expect;
    } cases[] = {
        {"grant",
         false,
         [](ISyACL& a) { a.grant(u"devs", SY_ACCOUNT_GROUP, u"rx"); },
         INHERITFILES | INHERITDIRECTORIES,
         {{"top", false, "user::rwx,group::r-x,group:1601:r-x,mask::r-x,other::r-x"},
          {"top", true, "user::rwx,group::r-x,group:1601:r-x,mask::r-x,other::r-x"},
          {"top/sub", false, "user::rwx,group::r-x,group:1601:r-x,mask::r-x,other::---"},
          {"top/sub", true, "user::rwx,user:1501:r-x,group::r-x,group:1601:r-x,mask::r-x,other::---"},
          {"top/sub/private", false, "user::rw-,user:1502:r--,group::---,group:1601:r--,mask::r--,other::---"},
          {"top/tool", false, "user::rwx,group::r-x,group:1601:r-x,mask::r-x,other::r-x"},
          {"top/alices", false, "user::rw-,group::r--,group:1601:r--,mask::r--,other::r--"},
          {"outside/o", false, "user::rw-,group::---,other::---"},
          {"outside", true, ""}}},
        {"withdraw",
         false,
         [](ISyACL& a) { a.withdraw(u"bob", SY_ACCOUNT_USER, u"r"); },
         INHERITFILES | INHERITDIRECTORIES,
         {{"top", false, "user::rwx,group::r-x,other::r-x"},
          {"top/sub/private", false, "user::rw-,group::---,other::---"},
          {"top/sub", true, "user::rwx,user:1501:r-x,group::r-x,mask::r-x,other::---"}}},
        {"new owner",
         true,
         [](ISyACL& a) { a.grant(u"alice", SY_ACCOUNT_USER, u"rwxo"); },
         INHERITFILES | INHERITDIRECTORIES,
         {{"top", false, "user::rwx,group::---,other::---"},
          {"top", true, "user::rwx,user:1501:rwx,group::---,mask::rwx,other::---"},
          {"top/sub", false, "user::rwx,user:1501:rwx,group::r-x,mask::rwx,other::---"},
          {"top/sub/private", false, "user::rw-,user:1501:rw-,user:1502:r--,group::---,mask::rw-,other::---"},
          {"top/tool", false, "user::rwx,user:1501:rwx,group::r-x,mask::rwx,other::r-x"},
          {"top/alices", false, "user::rw-,group::r--,other::r--"}}},
        {"only inherited",
         true,
         [](ISyACL& a) { a.grant(u"alice", SY_ACCOUNT_USER, u"r"); },
         INHERITONLY | INHERITFILES,
         {{"top", false, "user::rwx,group::r-x,other::r-x"},
          {"top", true, "user::---,user:1501:r--,group::---,mask::r--,other::---"},
          {"top/sub", false, "user::rwx,group::r-x,other::---"},
          {"top/sub/private", false, "user::rw-,user:1501:r--,user:1502:r--,group::---,mask::r--,other::---"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(at("top"));
        std::filesystem::remove_all(at("outside"));
        ASSERT_EQ(::mkdir(at("top").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("top/sub").c_str(), 0750), 0);
        writeFile(at("top/sub/private"), "x", 0600);
        setfacl("-m u:1502:r '" + at("top/sub/private") + "'");
        setfacl("-d -m u:1501:rx '" + at("top/sub") + "'");
        writeFile(at("top/tool"), "x", 0755);
        writeFile(at("top/alices"), "x", 0644);
        ASSERT_EQ(::chown(at("top/alices").c_str(), 1501, 0), 0);
        ASSERT_EQ(::mkdir(at("outside").c_str(), 0755), 0);
        writeFile(at("outside/o"), "x", 0600);
        ASSERT_EQ(::symlink(at("outside").c_str(), at("top/link").c_str()), 0);

        auto node = fs().getNode(*path(at("top")));
        auto acl = c.fresh ? fs().newACL() : node->getACL();
        c.change(*acl);
        node->setACL(*acl, c.inherit);
        for (const auto& e : c.expect) {
            SCOPED_TRACE(std::string(e.node) + (e.defaults ? " (default)" : ""));
            EXPECT_EQ(aclText(at(e.node), e.defaults), e.acl);
        }
        EXPECT_EQ(lstatOf(at("top/sub/private")).st_uid, 0u) << "owners below stay";
        EXPECT_EQ(lstatOf(at("top/alices")).st_uid, 1501u);
    }
    // The ACL read back keeps the default entries.
    auto back = fs().getNode(*path(at("top")))->getACL();
    EXPECT_NE(toUtf8(back->toString(FSACL::FILESYSTEM)).find("default:user:alice:r--"), std::string::npos);
}

TEST_F(FsAcl, ModifyRightsTextAndLinksCarryNoAcl) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0750), 0);
    auto node = fs().getNode(*path(at("d")));
    auto acl = node->getACL();
    acl->modifyRights(FSACL::FILESYSTEM, u"u:alice:rwx, g:staff:r-x\nd:u:bob:rx,o::r");
    node->setACL(*acl, INHERITNONE);
    EXPECT_EQ(aclText(at("d")), "user::rwx,user:1501:rwx,group::r-x,group:1600:r-x,mask::rwx,other::r--");
    EXPECT_EQ(aclText(at("d"), true), "user::rwx,user:1502:r-x,group::r-x,mask::r-x,other::---");

    ASSERT_EQ(::symlink(at("d").c_str(), at("l").c_str()), 0);
    EXPECT_THROW(fs().getNode(*path(at("l")))->setACL(*acl, INHERITNONE), ESyException);
}

// A mask is read and written as it stands: a named entry rwx under a mask r-- may only read,
// and a change that leaves the group class alone, or an ACL copied to another node, keeps it
// so. A mask given in the text is set; a change of the group class without one computes it.
TEST_F(FsAcl, TheMaskIsKeptUnlessTheGroupClassChanges) {
    writeFile(at("f"), "x", 0644);
    writeFile(at("g"), "x", 0644);
    auto node = fs().getNode(*path(at("f")));
    auto acl = node->getACL();
    acl->modifyRights(FSACL::FILESYSTEM, u"u:alice:rwx,m::r--");
    node->setACL(*acl, INHERITNONE);
    EXPECT_EQ(aclText(at("f")), "user::rw-,user:1501:rwx,group::r--,mask::r--,other::r--");

    auto read = node->getACL();
    EXPECT_EQ(toUtf8(read->toString(FSACL::COMPATIBLE_FILE)), "u::rw-,u:alice:rwx,g::r--,m::r--,o::r--");
    read->modifyRights(FSACL::FILESYSTEM, u"o::---");
    node->setACL(*read, INHERITNONE);
    fs().getNode(*path(at("g")))->setACL(*read, INHERITNONE);
    for (const char* f : {"f", "g"}) EXPECT_EQ(aclText(at(f)), "user::rw-,user:1501:rwx,group::r--,mask::r--,other::---") << f;

    read->modifyRights(FSACL::FILESYSTEM, u"g:staff:r");
    node->setACL(*read, INHERITNONE);
    EXPECT_EQ(aclText(at("f")), "user::rw-,user:1501:rwx,group::r--,group:1600:r--,mask::rwx,other::---");
}
