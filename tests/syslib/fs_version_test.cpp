// Saved versions (GNU numbered backups) and the version resource of PE files.
#include "fs_fixture.h"

#include <unistd.h>

using namespace fstest;
using quillon::toUtf8;

// Adds nothing to FsTest; each test works with the fixture's at(), fs(), writeFile() and
// readFile() in its own directory.
class FsVersion : public FsTest {};

TEST_F(FsVersion, SaveNumbersUpAndRevertRestores) {
    writeFile(at("app.conf"), "v1", 0640);
    ASSERT_EQ(::chown(at("app.conf").c_str(), 1501, 1600), 0);
    auto n = fs().getNode(*path(at("app.conf")));
    EXPECT_EQ(n->getVersion(), 0);
    EXPECT_THROW(n->revertVersion(), ESyException);
    // A file without versions reports 0 and has nothing to revert to, so revertVersion() throws;
    // the first save returns 1 and the next returns 2.
    EXPECT_EQ(n->saveVersion(true), 1);
    writeFile(at("app.conf"), "v2", 0600);
    EXPECT_EQ(n->saveVersion(false), 2);
    writeFile(at("app.conf"), "v3");
    EXPECT_EQ(readFile(at("app.conf.~1~")), "v1");
    EXPECT_EQ(lstatOf(at("app.conf.~1~")).st_uid, 1501u);
    EXPECT_EQ(n->getVersion(), 2);

    // revertToVersion(1) copies app.conf.~1~ back and returns 1, and the file gets mode 0640
    // again, the mode it had when version 1 was saved.
    EXPECT_EQ(n->revertToVersion(1), 1);
    EXPECT_EQ(readFile(at("app.conf")), "v1");
    EXPECT_EQ(lstatOf(at("app.conf")).st_mode & 07777, 0640u);
    // Without an argument the highest number is taken, here 2, and the saved versions stay on
    // disk.
    EXPECT_EQ(n->revertVersion(), 2);
    EXPECT_EQ(readFile(at("app.conf")), "v2");
    EXPECT_EQ(readFile(at("app.conf.~1~")), "v1");  // versions stay
    // 7 is above the highest saved number and 0 is not a version; both throw and leave the content
    // as "v2".
    EXPECT_THROW(n->revertToVersion(7), ESyException);
    EXPECT_THROW(n->revertToVersion(0), ESyException);
    EXPECT_EQ(readFile(at("app.conf")), "v2");
    // Gaps and foreign names do not confuse the numbering.
    writeFile(at("app.conf.~9~"), "");
    writeFile(at("app.conf.~x~"), "");
    writeFile(at("app.conf2.~20~"), "");
    // The highest well-formed number wins even with 3 to 8 missing; "~x~" is not a number and
    // app.conf2.~20~ belongs to another name.
    EXPECT_EQ(n->getVersion(), 9);
}

TEST_F(FsVersion, DirectoriesAreSavedAndRevertedWhole) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(at("d/a"), "1");
    auto n = fs().getNode(*path(at("d")));
    EXPECT_EQ(n->saveVersion(true), 1);
    writeFile(at("d/a"), "2");
    writeFile(at("d/b"), "new");
    EXPECT_EQ(n->revertVersion(), 1);
    EXPECT_EQ(listDir(at("d")), std::vector<std::string>{"a"});
    EXPECT_EQ(readFile(at("d/a")), "1");
    // After the revert only the tree's version directory d.~1~ stands beside d.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"d", "d.~1~"}));
}

TEST_F(FsVersion, PeVersionResourceIsRead) {
    writeFile(at("tool.dll"), peWithVersion(0x00030002, 0x00010000, u"3.2.1.0"));
    auto info = fs().getFile(*path(at("tool.dll")))->getVersionInfo();
    EXPECT_EQ(info.fileVersionMS, 0x00030002u);
    EXPECT_EQ(info.fileVersionLS, 0x00010000u);
    EXPECT_EQ(info.strings[u"040704b0"][u"FileVersion"], u"3.2.1.0");
    EXPECT_EQ(fs().getVersionInfo(*path(at("tool.dll"))).fileVersionMS, 0x00030002u);
}

// Each content that is not a readable PE with a version resource must fail with
// SY_ERROR_RESOURCE_TYPE_NOT_FOUND; a missing file must throw too, with no error code checked.
TEST_F(FsVersion, FilesWithoutVersionAnswer1813) {
    std::string pe = peWithVersion(1, 2);
    struct Case {
        const char* what;
        std::string content;
    } cases[] = {
        {"text", "hello"},
        {"empty", ""},
        {"MZ only", "MZ"},
        {"truncated PE", pe.substr(0, 0x210)},
        {"bad resource offset", [&] {
             std::string p = pe;
             p[0x200 + 20] = char(0x7f);  // first directory entry points far away
             return p;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(at("f"), c.content);
        try {
            fs().getVersionInfo(*path(at("f")));
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.error(), SY_ERROR_RESOURCE_TYPE_NOT_FOUND);
        }
    }
    EXPECT_THROW(fs().getVersionInfo(*path(at("missing"))), ESyException);
}
