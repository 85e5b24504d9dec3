// Exports kept in the root's etc/exports.
#include "fs_fixture.h"

using namespace fstest;
using quillon::toUtf8;

class FsExport : public FsTest {
protected:
    // Reads the exports file of the test's system root, not the host's.
    std::string exportsFile() { return readFile(root + "/etc/exports"); }
};

TEST_F(FsExport, CreateFindIterateAndChange) {
    // A foreign entry and mode 0640 are put in place first, to check that both survive the
    // library's rewrites.
    writeFile(root + "/etc/exports", "# site exports\n/srv/old  10.0.0.0/8(ro,async)\n", 0640);
    // The blank in the name requires the path to be quoted in the written entry.
    ASSERT_EQ(::mkdir(at("share dir").c_str(), 0755), 0);
    auto e = fs().createExport(*path(at("share dir")), u"docs", u"Team documents", FSExport::EO_READ | FSExport::EO_WRITE);
    EXPECT_EQ(e->getShareName(), u"docs");
    EXPECT_EQ(toUtf8(e->getFSName()), at("share dir"));
    EXPECT_EQ(e->getShareDescription(), u"Team documents");
    EXPECT_EQ(e->getExportOptions(), unsigned(FSExport::EO_READ | FSExport::EO_WRITE));
    EXPECT_TRUE(e->isShared());
    EXPECT_FALSE(e->isInUse());
    EXPECT_EQ(lstatOf(root + "/etc/exports").st_mode & 07777, 0640u);  // mode kept
    // READ|WRITE without ROOT is written as rw with root_squash, for any client "*", with sync and
    // no_subtree_check added.
    EXPECT_NE(exportsFile().find("\"" + at("share dir") + "\" *(rw,root_squash,sync,no_subtree_check)"), std::string::npos) << exportsFile();

    std::vector<std::string> names;
    for (auto it = fs().getExports(); !it->isDone(); it->next()) names.push_back(toUtf8(it->get()->getShareName()));
    // Entries come in file order, and a foreign entry's share name is its path.
    EXPECT_EQ(names, (std::vector<std::string>{"/srv/old", "docs"}));
    EXPECT_EQ(fs().findExport(u"/srv/old")->getExportOptions(), unsigned(FSExport::EO_READ));
    EXPECT_THROW(fs().findExport(u"nope"), ESyException);
    // A second export named docs is refused.
    EXPECT_THROW(fs().createExport(*path(at("share dir")), u"docs", u"", 0), ESyException);

    auto found = fs().findExport(u"docs");
    found->setExportOptions(FSExport::EO_READ | FSExport::EO_ROOT);
    // The change made through found is seen through e, obtained earlier.
    EXPECT_EQ(e->getExportOptions(), unsigned(FSExport::EO_READ | FSExport::EO_ROOT));
    // Without WRITE the entry becomes ro, and ROOT gives no_root_squash.
    EXPECT_NE(exportsFile().find("*(ro,no_root_squash,sync,no_subtree_check)"), std::string::npos) << exportsFile();
    found->unshare();
    EXPECT_FALSE(e->isShared());
    // Unsharing keeps the description, so share can restore the entry.
    EXPECT_EQ(e->getShareDescription(), u"Team documents");
    found->share();
    EXPECT_TRUE(e->isShared());
    // rfind from position 0 is a prefix test: the foreign lines still open the file.
    EXPECT_EQ(exportsFile().rfind("# site exports\n/srv/old  10.0.0.0/8(ro,async)\n", 0), 0u);  // foreign lines kept

    // Foreign entries keep their hosts and other options when changed.
    fs().findExport(u"/srv/old")->setExportOptions(FSExport::EO_READ | FSExport::EO_WRITE);
    // Only rw and root_squash are written into the foreign entry; its host and async stay, and its
    // whitespace becomes a single blank.
    EXPECT_NE(exportsFile().find("/srv/old 10.0.0.0/8(rw,root_squash,async)"), std::string::npos) << exportsFile();
}

// Entries written by hand over several lines, or with default options for their clients,
// are read and changed as exportfs reads them: the change takes the whole entry.
TEST_F(FsExport, ContinuedLinesAndDefaultOptionsAreReadAndChangedWhole) {
    writeFile(root + "/etc/exports",
              "/srv/a \\\n   host(rw,no_root_squash)\n/srv/b -rw,no_root_squash,sync hostb\n/srv/c 10.0.0.1(rw)\n");
    // rw with no_root_squash reads as READ, WRITE and ROOT.
    const unsigned rw = FSExport::EO_READ | FSExport::EO_WRITE | FSExport::EO_ROOT;
    std::vector<std::string> names;
    for (auto it = fs().getExports(); !it->isDone(); it->next()) names.push_back(toUtf8(it->get()->getShareName()));
    EXPECT_EQ(names, (std::vector<std::string>{"/srv/a", "/srv/b", "/srv/c"})) << "a continued line is no entry of its own";
    for (const char16_t* share : {u"/srv/a", u"/srv/b"}) {
        EXPECT_EQ(fs().findExport(share)->getExportOptions(), rw) << toUtf8(share);
        fs().findExport(share)->setExportOptions(FSExport::EO_READ);
        EXPECT_EQ(fs().findExport(share)->getExportOptions(), unsigned(FSExport::EO_READ)) << toUtf8(share);
    }
    const std::string text = exportsFile();
    // The continued entry is rewritten on one line, with its host.
    EXPECT_NE(text.find("\n/srv/a host(ro,root_squash)\n"), std::string::npos) << text;
    // The dash form is kept, with the changed options still before the host.
    EXPECT_NE(text.find("\n/srv/b -ro,root_squash,sync hostb\n"), std::string::npos) << text;
    // An entry that was not changed keeps its text.
    EXPECT_NE(text.find("\n/srv/c 10.0.0.1(rw)\n"), std::string::npos) << text;
    fs().findExport(u"/srv/c")->unshare();
    // After unshare the entry is still found, only no longer shared.
    EXPECT_FALSE(fs().findExport(u"/srv/c")->isShared());
}

TEST_F(FsExport, TextThatCouldForgeLinesIsRefused) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(root + "/etc/exports", "");
    // Names with blanks or tabs, an empty name, and a description holding a newline that would add
    // a line exporting / to every client.
    const std::pair<iastring, iastring> bad[] = {
        {u"two words", u""}, {u"", u""}, {u"ok", u"line\n/ *(rw,no_root_squash)"}, {u"tab\tname", u""}};
    for (const auto& [name, desc] : bad) {
        SCOPED_TRACE(toUtf8(name));
        EXPECT_THROW(fs().createExport(*path(at("d")), name, desc, FSExport::EO_READ), ESyException);
    }
    // No refused export wrote anything.
    EXPECT_EQ(exportsFile(), "");
    // The directory to export must exist.
    EXPECT_THROW(fs().createExport(*path(at("missing")), u"x", u"", 0), ESyException);
}
