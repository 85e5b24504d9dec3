// Modes, owners and groups of nodes: names from the root's account files, links never
// followed.
#include "fs_fixture.h"

#include <unistd.h>

#include <functional>

using namespace fstest;
using quillon::toUtf8;

class FsOwner : public FsTest {
protected:
    // Looks the node up through the fixture's file system; each call makes a fresh lookup.
    CIaRef<ISyNode> node(const std::string& p) { return fs().getNode(*path(p)); }
};

TEST_F(FsOwner, UnknownAccountsAndBadModesChangeNothing) {
    writeFile(at("f"), "x", 0640);
    // These starting ids, with mode 0640, are what every failed change below must leave in place.
    ASSERT_EQ(::chown(at("f").c_str(), 1501, 1600), 0);
    auto n = node(at("f"));
    struct {
        const char* what;
        std::function<void()> change;
        ESyException::Kind kind;
    } cases[] = {
        {"unknown user", [&] { n->setOwner(u"nosuchuser"); }, ESyException::NOT_FOUND},
        {"empty user", [&] { n->setOwner(u""); }, ESyException::NOT_FOUND},
        {"unknown group", [&] { n->setGroup(u"nosuchgroup"); }, ESyException::NOT_FOUND},
        {"mode beyond 07777", [&] { n->setMode(010000); }, ESyException::INVALID_ARGUMENT},
    };
    // Each change must throw the listed kind, and lstat must afterwards still show 0640, uid 1501
    // and gid 1600.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.change();
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), c.kind) << toUtf8(e.getText());
        }
        struct stat st = lstatOf(at("f"));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, 1501u);
        EXPECT_EQ(st.st_gid, 1600u);
    }
}

TEST_F(FsOwner, ModesRoundTripWithSpecialBits) {
    writeFile(at("f"), "x", 0600);
    auto n = node(at("f"));
    // The setuid, setgid and sticky bits survive both setMode and getMode; masking with 07777
    // keeps them and drops the file type.
    for (unsigned mode : {0755u, 0u, 04711u, 02750u, 01777u, 0644u}) {
        SCOPED_TRACE(mode);
        n->setMode(mode);
        EXPECT_EQ(lstatOf(at("f")).st_mode & 07777, mode);
        EXPECT_EQ(n->getMode(), mode);
    }
}

TEST_F(FsOwner, OwnerAndGroupByNameOrIdFromTheRoot) {
    writeFile(at("f"), "x");
    auto n = node(at("f"));
    // The names are looked up in the root's account files and resolve to ids 1501 and 1601.
    n->setOwner(u"alice");
    n->setGroup(u"devs");
    EXPECT_EQ(lstatOf(at("f")).st_uid, 1501u);
    EXPECT_EQ(lstatOf(at("f")).st_gid, 1601u);
    EXPECT_EQ(n->getOwner(), u"alice");
    EXPECT_EQ(n->getGroup(), u"devs");
    // An id the root's files do not name is taken as it is, and read back as a number.
    n->setOwner(u"4242");
    n->setGroup(u"4343");
    EXPECT_EQ(n->getOwner(), u"4242");
    EXPECT_EQ(n->getGroup(), u"4343");
}

TEST_F(FsOwner, LinksAreChangedThemselvesNeverTheirTargets) {
    writeFile(at("target"), "x", 0644);
    ASSERT_EQ(::symlink("target", at("link").c_str()), 0);
    auto link = node(at("link"));
    try {
        // Changing a link's mode fails with EOPNOTSUPP rather than reaching the target, and the
        // error text names chmod on the link's path.
        link->setMode(0700);
        ADD_FAILURE() << "no exception";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), EOPNOTSUPP);
        EXPECT_NE(toUtf8(e.getText()).find("chmod(" + at("link")), std::string::npos) << toUtf8(e.getText());
    }
    // Owner and group do change on the link itself, while the target keeps uid 0 and mode 0644.
    link->setOwner(u"bob");
    link->setGroup(u"staff");
    EXPECT_EQ(lstatOf(at("link")).st_uid, 1502u);
    EXPECT_EQ(lstatOf(at("link")).st_gid, 1600u);
    struct stat target = lstatOf(at("target"));
    EXPECT_EQ(target.st_uid, 0u);
    EXPECT_EQ(target.st_mode & 07777, 0644u);
    EXPECT_EQ(link->getOwner(), u"bob");
}
