/*
 * These tests cover how CIaOsNodes applies NodePermission strings made of (account,type,change)
 * entries. They compare the replacing setPermission with the editing changePermission, and cover
 * recursion into default ACLs, rows that fail to parse or resolve, the permission on a copy, and
 * what a preview reports for owner changes and SAVEVERSION rows. The tests also cover how
 * CHECKFREESPACE sums needs per mount point and reports a shortfall. ACLs are compared as the
 * fixture's one-line getfacl text, using the fixture's fixed account ids.
 */
#include <sys/stat.h>

#include "nodes_fixture.h"

namespace {

using nodes_test::NodesTest;

// setPermission starts from nothing: owner, group and other all become --- and only the listed
// entries remain. The mask rw- is the union of alice's rw- and devs' r--.
TEST_F(NodesTest, SetPermissionReplacesChangePermissionEdits) {
    write("f.txt", "x");
    ::chmod(at("f.txt").c_str(), 0644);
    rows({{{u"NodeName", p("f.txt")}, {u"NodePermission", u"(alice,USER,+RW) (devs,group,+r)"}}});
    EXPECT_EQ(run(u"setPermission"), u"true");
    EXPECT_EQ(acl("f.txt"), "user::---,user:1501:rw-,group::---,group:1601:r--,mask::rw-,other::---");

    ::chmod(at("f.txt").c_str(), 0644);
    // The file is recreated rather than only chmodded, because chmod keeps named ACL entries;
    // changePermission must start from a plain 0644 file.
    std::filesystem::remove(at("f.txt"));
    write("f.txt", "x");
    ::chmod(at("f.txt").c_str(), 0644);
    rows({{{u"NodeName", p("f.txt")}, {u"NodePermission", u"(bob,USER,=rx)(staff,GROUP,-r)"}}});
    EXPECT_EQ(run(u"changePermission"), u"true");
    // changePermission edits the existing ACL. "=rx" sets bob to exactly r-x, "-r" on staff leaves
    // no staff entry at all, and the base entries from 0644 stay.
    EXPECT_EQ(acl("f.txt"), "user::rw-,user:1502:r-x,group::r--,mask::r-x,other::r--");
    auto ok = messages("osmod.nodes.changePermissionANodeSucceeded");
    // Two successes are expected: the first from the setPermission run, the second from this run.
    // The second one's parameters end with the mode word and the permission string.
    ASSERT_EQ(ok.size(), 2u);
    EXPECT_TRUE(has(ok[1], "\"NODE\",\"(bob,USER,=rx)(staff,GROUP,-r)\"]")) << ok[1];

    // "o" makes the account the owner; an account type that is neither USER nor GROUP
    // still matches and is looked up without a type.
    rows({{{u"NodeName", p("f.txt")}, {u"NodePermission", u"(alice,ANY,+rwo)"}}});
    EXPECT_EQ(run(u"changePermission"), u"true");
    struct stat st {};
    ASSERT_EQ(::stat(at("f.txt").c_str(), &st), 0);
    // The owner is now alice (1501), while the owning-user entry keeps rw-; "user::rw-," is
    // exactly ten characters.
    EXPECT_EQ(st.st_uid, 1501u);
    EXPECT_EQ(acl("f.txt").substr(0, 10), "user::rw-,");
}

TEST_F(NodesTest, PermissionModesAndInheritance) {
    write("d/sub/f", "x");
    rows({{{u"OpMode", u"CHANGEPERMISSION"}, {u"NodeName", p("d")}, {u"NodePermission", u"(bob,USER,+rx)"}, {u"Recursive", u"TRUE"}},
          {{u"OpMode", u"CREATE"}, {u"NodeName", p("e")}, {u"NodeType", u"DIRECTORY"}, {u"NodePermission", u"(bob,USER,+rx)"},
           {u"Recursive", u"YES"}}});
    EXPECT_EQ(run(u"nodesDo"), u"true");
    // On a file with no execute bit for anyone, "+rx" gives bob only r--, while the directory
    // d/sub gets r-x.
    EXPECT_TRUE(has(acl("d/sub/f"), "user:1502:r--")) << "a file nobody may run gets no execute: " << acl("d/sub/f");
    EXPECT_TRUE(has(acl("d/sub"), "user:1502:r-x")) << acl("d/sub");
    // Recursive "TRUE" also writes bob into d's default ACL, so new nodes under d inherit him.
    EXPECT_TRUE(has(acl("d", true), "user:1502:r-x")) << "RECURSIVE true: inherited by new nodes";
    // The permission step after CREATE never inherits.
    EXPECT_TRUE(has(acl("e"), "user:1502:r-x"));
    // With -c, a directory without a default ACL prints nothing, so the joined text is empty.
    EXPECT_EQ(acl("e", true), "");
}

// Each case must throw, must write its log line, and must leave the 0640 ACL captured in before.
// The cases are an entry without +, - or =, trailing junk, an unclosed parenthesis, an unknown
// account, and an unknown permission letter.
TEST_F(NodesTest, BadPermissionEntriesFailTheRowAndChangeNothing) {
    write("g.txt", "x");
    ::chmod(at("g.txt").c_str(), 0640);
    const std::string before = acl("g.txt");
    struct {
        const char16_t* permission;
        const char* logLine;
    } cases[] = {
        {u"(alice,USER,rw)", "Could not parse (alice,USER,rw) to get the Access Control List."},
        {u"(alice,USER,+r) junk", "Could not parse junk to get the Access Control List."},
        {u"(alice,USER,+r", "Could not parse (alice,USER,+r to get the Access Control List."},
        {u"(nobody-here,USER,+r)", "Could not get ACL container change for (nobody-here,USER,+r)"},
        {u"(alice,USER,+rq)", "Could not get ACL container change for (alice,USER,+rq)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        rows({{{u"NodeName", p("g.txt")}, {u"NodePermission", c.permission}}});
        EXPECT_THROW(run(u"changePermission"), EIaOsNodes);
        EXPECT_FALSE(logsWith(c.logLine).empty());
        EXPECT_EQ(acl("g.txt"), before);
    }
    // A row with no NodePermission makes setPermission throw rather than strip the ACL to nothing.
    rows({{{u"NodeName", p("g.txt")}}});
    EXPECT_THROW(run(u"setPermission"), EIaOsNodes);
    EXPECT_EQ(acl("g.txt"), before) << "an empty permission string strips nothing";
}

// The permission lands only on the copied file t/a.txt. The target directory t and the source keep
// no entry for 1501.
TEST_F(NodesTest, CopyAppliesPermissionToTheCopy) {
    write("s/a.txt", "a");
    write("t/keep", "");
    rows({{{u"NodeName", p("s/a.txt")}, {u"NodeTarget", p("t")}, {u"NodePermission", u"(alice,USER,+r)"}}});
    EXPECT_EQ(run(u"copy"), u"true");
    EXPECT_TRUE(has(acl("t/a.txt"), "user:1501:r--")) << acl("t/a.txt");
    EXPECT_FALSE(has(acl("t"), "1501"));
    EXPECT_FALSE(has(acl("s/a.txt"), "1501"));
}

// An "o" makes the account the owner: a preview names that change, which the ACL's text
// alone does not show, and the run makes it.
TEST_F(NodesTest, APreviewNamesTheOwnerAPermissionMakes) {
    // The file's owner is whoever created it, so the later uid-0 check expects the test process to
    // run as root.
    write("o1", "x");
    rows({{{u"OpMode", u"CHANGEPERMISSION"}, {u"NodeName", p("o1")}, {u"NodePermission", u"(bob,USER,+ro)"}}});
    previewOn = true;
    configure();
    run(u"nodesDo");
    const std::vector<std::string> plans = planLines();
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_TRUE(has(plans[0], "\"state\":\"change\"")) << plans[0];
    EXPECT_TRUE(has(plans[0], "owner root -> bob")) << plans[0];
    struct stat st {};
    ASSERT_EQ(::stat(at("o1").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "a preview changes nothing";
}

// A version saved of a node that is not there makes the node first: a preview plans both,
// or fails the row as the run does when the node's type is none it can make.
TEST_F(NodesTest, APreviewPlansTheNodeASavedVersionMakes) {
    // The first row has no NodeType, so the preview fails it. Because BREAKONERROR is "NO", the
    // second row is still planned, and nothing is created.
    rows({{{u"OpMode", u"SAVEVERSION"}, {u"NodeName", p("newnode")}},
          {{u"OpMode", u"SAVEVERSION"}, {u"NodeName", p("newfile")}, {u"NodeType", u"FILE"}}});
    previewOn = true;
    configure();
    run(u"nodesDo", u"NO");
    const std::vector<std::string> plans = planLines();
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_TRUE(has(plans[0], "\"state\":\"fail\"")) << plans[0];
    EXPECT_TRUE(has(plans[1], "would create the file and save its first version")) << plans[1];
    EXPECT_FALSE(there("newfile"));
}

// ---- the free-space check

class FreespaceTest : public NodesTest {
protected:
    // One free-space row; mode defaults to CHECKFREESPACE, and kb is a text count of kilobytes.
    args_t need(const iastring& path, const iastring& kb, const iastring& mode = u"CHECKFREESPACE") {
        return {{u"OpMode", mode}, {u"NodeName", path}, {u"NodeMountPointFreeSpace", kb}};
    }
};

// The needs of a/new/deep (1500 KB, measured on its nearest existing parent) and of the test
// directory (600 KB) are summed on one mount point: 2100 KB logs as "Need 2 MB". The COPY row, the
// Condition "NO" row and the //server/share row add no requirement, so the check passes with a
// single Need line and one success.
TEST_F(FreespaceTest, NeedsAddUpPerMountPoint) {
    rows({need(p("a/new/deep"), u"1500"), need(p("."), u"600"), need(u"//server/share", u"99999999999"),
          need(p("x"), u"99999999999", u"COPY"), {{u"Condition", u"NO"}, {u"OpMode", u"CHECKFREESPACE"}, {u"NodeName", p("y")},
                                                  {u"NodeMountPointFreeSpace", u"99999999999"}}});
    EXPECT_EQ(run(u"checkFreespace"), u"true");
    auto need = logsWith("Need 2 MB on mountpoint ");
    EXPECT_EQ(need.size(), 1u);
    EXPECT_FALSE(logsWith("a/new/deep does not exist. Parent (existing) directory will be used for freespace check.").empty());
    EXPECT_EQ(messages("osmod.nodes.succeeded").size(), 1u);
}

TEST_F(FreespaceTest, ShortSpaceFailsAfterListingEveryNode) {
    // Both rows sit on one mount point, so their needs are summed into one shortfall. Each row is
    // still listed in its own spaceCheckNode message before the single failure.
    rows({need(p("one"), u"4000000000000"), need(p("two"), u"1")});
    EXPECT_THROW(run(u"checkFreespace"), EIaOsNodes);
    auto failed = messages("osmod.nodes.spaceCheckFailedMB");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], "\"kind\":103"));
    EXPECT_TRUE(has(failed[0], "\"3906250000\"")) << failed[0];  // (4e12 + 1) KB in MB, rounded
    EXPECT_EQ(messages("osmod.nodes.spaceCheckNode").size(), 2u);
    EXPECT_EQ(messages("osmod.nodes.failed").size(), 1u);

    // "NO" returns "false"; "ATEND" throws like the default.
    EXPECT_EQ(run(u"checkFreespace", u"NO"), u"false");
    EXPECT_THROW(run(u"checkFreespace", u"ATEND"), EIaOsNodes);

    // A kilobyte cell that is not a number fails the check, and the log quotes the bad value.
    rows({need(p("one"), u"lots")});
    EXPECT_THROW(run(u"checkFreespace"), EIaOsNodes);
    EXPECT_FALSE(logsWith("is not a number of kilobytes: 'lots'").empty());
}

}  // namespace
