// Line streams: open modes, line ends, iterators, atomic replacement.
#include "fs_fixture.h"

#include <unistd.h>

#include "syslib/syscalls.h"

using namespace fstest;
using quillon::toUtf8;

class FsStream : public FsTest {
protected:
    CIaRef<ISyFileStream> open(const std::string& p, unsigned mode) { return fs().getFile(*path(p))->openStream(mode); }
};

TEST_F(FsStream, ReadLinesWithAndWithoutBinary) {
    writeFile(at("f"), "one\r\ntwo\nlast");
    auto s = open(at("f"), FOM_READ);
    EXPECT_FALSE(s->eof());
    EXPECT_EQ(s->getLine(), u"one");
    EXPECT_EQ(s->getLine(), u"two");
    EXPECT_EQ(s->getLine(), u"last");
    EXPECT_TRUE(s->eof());
    EXPECT_FALSE(s->fail());
    EXPECT_EQ(s->getLine(), u"");
    EXPECT_TRUE(s->fail());
    s->rewind();
    EXPECT_FALSE(s->fail());
    std::vector<std::string> lines;
    for (auto it = s->lines(); !it->isDone(); it->next()) lines.push_back(toUtf8(it->get()));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
    EXPECT_THROW(s->putLine(u"x"), ESyException);
    s->close();
    EXPECT_THROW(s->getLine(), ESyException);

    auto b = open(at("f"), FOM_READ | FOM_BINARY);
    EXPECT_EQ(b->getLine(), u"one\r");
}

TEST_F(FsStream, WriteAppendsAndReadWriteReadsFromTheStart) {
    writeFile(at("f"), "a\n");
    auto w = open(at("f"), FOM_WRITE);
    w->putLine(u"b");
    w->close();
    EXPECT_EQ(readFile(at("f")), "a\nb\n");
    auto rw = open(at("f"), FOM_READ | FOM_WRITE);
    EXPECT_EQ(rw->getLine(), u"a");
    rw->putLine(u"c");
    EXPECT_EQ(rw->getLine(), u"b");
    EXPECT_EQ(rw->getLine(), u"c");
    rw->close();
}

TEST_F(FsStream, TruncateReplacesAtomicallyAtCloseKeepingModeOwnerAndLinks) {
    writeFile(at("real.conf"), "old\n", 0640);
    ASSERT_EQ(::chown(at("real.conf").c_str(), 1501, 1600), 0);
    ASSERT_EQ(std::system(("setfacl -m u:1502:r " + at("real.conf")).c_str()), 0);
    ASSERT_EQ(::symlink("real.conf", at("link.conf").c_str()), 0);
    auto file = fs().getFile(*path(at("real.conf")));
    auto s = fs().getNode(*path(at("link.conf")));  // edited through the link
    auto t = open(at("real.conf"), FOM_TRUNCATE);
    t->putLine(u"new 1");
    t->putLine(u"new \u00e9");
    EXPECT_EQ(readFile(at("real.conf")), "old\n");  // nothing changes before close
    t->close();
    EXPECT_EQ(readFile(at("real.conf")), "new 1\nnew \xc3\xa9\n");
    auto st = lstatOf(at("real.conf"));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 1501u);
    EXPECT_NE(aclText(at("real.conf")).find("user:1502:r--"), std::string::npos);
    EXPECT_TRUE(S_ISLNK(lstatOf(at("link.conf")).st_mode));
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"link.conf", "real.conf"}));
}

TEST_F(FsStream, FailedReplacementKeepsTheOldFile) {
    writeFile(at("f"), "old\n");
    auto t = open(at("f"), FOM_TRUNCATE);
    t->putLine(u"new");
    {
        syslib::sys::CSyscallGuard fault;
        fault->fsync = [](int) { return errno = EIO, -1; };
        EXPECT_THROW(t->close(), ESyException);
    }
    EXPECT_EQ(readFile(at("f")), "old\n");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"f"});
}
