// Line streams: open modes, line ends, iterators, atomic replacement.
#include "fs_fixture.h"

#include <unistd.h>

#include <functional>

#include "syslib/syscalls.h"

using namespace fstest;
using quillon::toUtf8;

class FsStream : public FsTest {
protected:
    // Goes through getFile, so the path must name a regular file; mode is a set of FOM_ flags.
    CIaRef<ISyFileStream> open(const std::string& p, unsigned mode) { return fs().getFile(*path(p))->openStream(mode); }
};

TEST_F(FsStream, ReadLinesWithAndWithoutBinary) {
    // In text mode both "\r\n" and "\n" end a line, and a last line without an end is still read.
    writeFile(at("f"), "one\r\ntwo\nlast");
    auto s = open(at("f"), FOM_READ);
    EXPECT_FALSE(s->eof());
    EXPECT_EQ(s->getLine(), u"one");
    EXPECT_EQ(s->getLine(), u"two");
    EXPECT_EQ(s->getLine(), u"last");
    EXPECT_TRUE(s->eof());
    EXPECT_FALSE(s->fail());
    // Reading past the end gives an empty line and sets fail; rewind clears the flag and starts
    // again from the first line.
    EXPECT_EQ(s->getLine(), u"");
    EXPECT_TRUE(s->fail());
    s->rewind();
    EXPECT_FALSE(s->fail());
    std::vector<std::string> lines;
    for (auto it = s->lines(); !it->isDone(); it->next()) lines.push_back(toUtf8(it->get()));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
    // A stream opened only for reading refuses putLine, and a closed stream refuses getLine.
    EXPECT_THROW(s->putLine(u"x"), ESyException);
    s->close();
    EXPECT_THROW(s->getLine(), ESyException);

    auto b = open(at("f"), FOM_READ | FOM_BINARY);
    // With FOM_BINARY the carriage return stays part of the line.
    EXPECT_EQ(b->getLine(), u"one\r");
}

TEST_F(FsStream, WriteAppendsAndReadWriteReadsFromTheStart) {
    writeFile(at("f"), "a\n");
    auto w = open(at("f"), FOM_WRITE);
    w->putLine(u"b");
    w->close();
    // FOM_WRITE appends after the existing content rather than truncating it.
    EXPECT_EQ(readFile(at("f")), "a\nb\n");
    auto rw = open(at("f"), FOM_READ | FOM_WRITE);
    EXPECT_EQ(rw->getLine(), u"a");
    // With read and write together, reading starts at the beginning while putLine still appends at
    // the end, so the later reads see "b" and then "c".
    rw->putLine(u"c");
    EXPECT_EQ(rw->getLine(), u"b");
    EXPECT_EQ(rw->getLine(), u"c");
    rw->close();
    // A line appended to a last line without its end starts a line of its own; text goes on
    // where the file ends.
    auto appended = [&](const std::string& old, const std::function<void(ISyFileStream&)>& puts) {
        writeFile(at("g"), old);
        auto stream = open(at("g"), FOM_WRITE);
        puts(*stream);
        stream->close();
        return readFile(at("g"));
    };
    // The first line put after "PATH=/usr/bin", which has no line end, gets a "\n" in front of it.
    EXPECT_EQ(appended("PATH=/usr/bin", [](ISyFileStream& s) { s.putLine(u"export X=1"), s.putLine(u"export Y=2"); }),
              "PATH=/usr/bin\nexport X=1\nexport Y=2\n");
    // putText adds no line end and continues the unfinished last line, so the empty putLine only
    // ends that line.
    EXPECT_EQ(appended("PATH=/usr", [](ISyFileStream& s) { s.putText(u"/bin"), s.putLine(u""); }), "PATH=/usr/bin\n");
}

TEST_F(FsStream, TruncateReplacesAtomicallyAtCloseKeepingModeOwnerAndLinks) {
    writeFile(at("real.conf"), "old\n", 0640);
    ASSERT_EQ(::chown(at("real.conf").c_str(), 1501, 1600), 0);
    // The extra ACL entry must come through the replacement along with the mode and the owner.
    ASSERT_EQ(std::system(("setfacl -m u:1502:r " + at("real.conf")).c_str()), 0);
    ASSERT_EQ(::symlink("real.conf", at("link.conf").c_str()), 0);
    auto file = fs().getFile(*path(at("real.conf")));
    auto s = fs().getNode(*path(at("link.conf")));  // edited through the link
    // Content written with FOM_TRUNCATE replaces the file only at close; until then the old
    // content stays readable.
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
    // Only the two original names remain, so no temporary file is left beside them.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"link.conf", "real.conf"}));
}

TEST_F(FsStream, FailedReplacementKeepsTheOldFile) {
    writeFile(at("f"), "old\n");
    auto t = open(at("f"), FOM_TRUNCATE);
    t->putLine(u"new");
    {
        syslib::sys::CSyscallGuard fault;
        // A failing fsync during close makes the replacement fail, keeping the old content and
        // leaving no other name in the directory.
        fault->fsync = [](int) { return errno = EIO, -1; };
        EXPECT_THROW(t->close(), ESyException);
    }
    EXPECT_EQ(readFile(at("f")), "old\n");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"f"});
}

TEST_F(FsStream, LargeContentIsWrittenAsItComesAndPutTextAddsNoLineEnd) {
    writeFile(at("big"), "old\n");
    auto t = open(at("big"), FOM_TRUNCATE);
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        std::string line = "line " + std::to_string(i);
        t->putLine(quillon::fromUtf8(line));
        expected += line + "\n";
    }
    t->putText(u"tail without end");
    expected += "tail without end";
    // Even after 100000 lines the file still holds its old content until close.
    EXPECT_EQ(readFile(at("big")), "old\n");
    t->close();
    EXPECT_EQ(readFile(at("big")), expected);
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"big"});
}

TEST_F(FsStream, DiscardAndWriteErrorsLeaveTheOldFileAndNoTemporaryOne) {
    writeFile(at("f"), "old\n");
    auto kept = open(at("f"), FOM_TRUNCATE);
    kept->putLine(u"never");
    // discard drops the pending content, and the stream refuses any write after it.
    kept->discard();
    EXPECT_THROW(kept->putLine(u"x"), ESyException);
    EXPECT_EQ(readFile(at("f")), "old\n");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"f"});
    // A replacement let go without its close (a script that failed half-way) is dropped.
    open(at("f"), FOM_TRUNCATE)->putLine(u"half");
    EXPECT_EQ(readFile(at("f")), "old\n");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"f"});

    // A disk that fills up in the middle of a large content.
    static int writes;
    writes = 0;
    bool failed = false;
    {
        syslib::sys::CSyscallGuard fault;
        fault->write = [](int fd, const void* b, size_t n) -> ssize_t {
            // The first three writes go through and every later one fails with ENOSPC, so the
            // error surfaces from putLine or from close.
            if (++writes > 3) return errno = ENOSPC, -1;
            return syslib::sys::systemCalls().write(fd, b, n);
        };
        auto t = open(at("f"), FOM_TRUNCATE);
        try {
            for (int i = 0; i < 100000; ++i) t->putLine(u"new line of some length");
            t->close();
        } catch (const ESyException& e) {
            failed = true;
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
            // After the failed write the stream is discarded, leaving no temporary file behind.
            t->discard();
        }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(readFile(at("f")), "old\n");
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"f"});
}

TEST_F(FsStream, RawBytesAsTheyAreInTheFile) {
    // The explicit length 8 keeps the embedded NUL and takes the first eight bytes of the literal.
    const std::string content("a\r\n\0b\xff" "end", 8);
    writeFile(at("bin"), content);
    auto s = open(at("bin"), FOM_READ | FOM_BINARY);
    std::string got;
    // readBytes gives at most the count asked for, and an empty string ends the loop.
    for (std::string part; !(part = s->readBytes(3)).empty();) {
        EXPECT_LE(part.size(), 3u);
        got += part;
    }
    EXPECT_EQ(got, content);
    EXPECT_TRUE(s->eof());
    s->rewind();
    EXPECT_EQ(s->readBytes(2), "a\r");
    // Bytes and lines share one position: after "a\r", the rest of the first line is empty, ending
    // at "\n".
    EXPECT_EQ(s->getLine(), u"") << "the rest of the first line";
    s->close();
    EXPECT_THROW(s->readBytes(1), ESyException);
}
