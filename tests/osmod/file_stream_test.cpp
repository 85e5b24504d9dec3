// CIaOsFile through the real module: line streams, their iterators, and their end when the
// node below which they read is removed or moved.
#include "file_fixture.h"

using namespace file_test;

// A CRLF line comes back without its \r in text mode, so "a=1\r\n" reads as "a=1". The READ|BINARY
// stream further down keeps the \r.
TEST_F(FileTest, StreamsReadWriteAppendAndTruncate) {
    write("conf", "a=1\r\nb=2\n");
    const iastring n = node("conf");
    const iastring r = f(u"newFileStream", {{u"nodeIndex", n}, {u"openMode", u"read"}});
    EXPECT_EQ(on(u"eof", r), u"false");
    EXPECT_EQ(on(u"getLine", r), u"a=1");
    EXPECT_EQ(on(u"getLine", r), u"b=2");
    // eof turns true once the last line has been read. fail stays false until a getLine goes past
    // the end, which returns an empty line. rewind then clears both and starts again from the
    // first line.
    EXPECT_EQ(on(u"eof", r), u"true");
    EXPECT_EQ(on(u"fail", r), u"false");
    EXPECT_EQ(on(u"getLine", r), u"");
    EXPECT_EQ(on(u"fail", r), u"true");
    EXPECT_EQ(on(u"rewind", r), u"ok");
    EXPECT_EQ(on(u"getLine", r), u"a=1");
    // A stream opened only for reading refuses putLine with ESyException.
    EXPECT_THROW(f(u"putLine", {{u"index", r}, {u"line", u"x"}}), ESyException) << "opened for reading";

    // The open mode is matched without regard to case, since both "read" and "WRITE" work. Plain
    // WRITE appends: the old lines stay, each putLine adds one line ending in \n, and the
    // non-ASCII character lands in the file as the bytes shown.
    const iastring w = f(u"newFileStream", {{u"nodeIndex", n}, {u"openMode", u"WRITE"}});
    EXPECT_EQ(f(u"putLine", {{u"index", w}, {u"line", u"c=3 \u00e4"}}), u"ok");
    EXPECT_EQ(on(u"close", w), u"ok");
    EXPECT_EQ(read("conf"), "a=1\r\nb=2\nc=3 \xc3\xa4\n");

    // With TRUNCATE the written lines are held until close, which then replaces the whole file.
    // Before close, the old three lines are still there.
    const iastring t = f(u"newFileStream", {{u"nodeIndex", n}, {u"openMode", u"TRUNCATE|WRITE"}});
    f(u"putLine", {{u"index", t}, {u"line", u"only"}});
    EXPECT_EQ(read("conf"), "a=1\r\nb=2\nc=3 \xc3\xa4\n") << "replaced at close, not before";
    on(u"close", t);
    EXPECT_EQ(read("conf"), "only\n");

    // This stream is opened after the truncating stream was closed, so its first line is the new
    // content.
    const iastring b = f(u"newFileStream", {{u"nodeIndex", node("conf")}, {u"openMode", u"READ|BINARY"}});
    write("crlf", "x\r\n");
    EXPECT_EQ(on(u"getLine", f(u"newFileStream", {{u"nodeIndex", node("crlf")}, {u"openMode", u"READ|BINARY"}})), u"x\r");
    EXPECT_EQ(on(u"getLine", b), u"only");
}

TEST_F(FileTest, StreamIteratorsAndClosedHandles) {
    write("list", "one\ntwo\nthree");
    const iastring s = f(u"newFileStream", {{u"nodeIndex", node("list")}, {u"openMode", u"READ"}});
    EXPECT_EQ(on(u"getLine", s), u"one");
    // The iterator starts where the stream stands, after "one". It yields the remaining lines,
    // including "three", which has no newline.
    const iastring it = f(u"newFileStreamIter", {{u"streamIndex", s}});
    std::vector<iastring> lines;
    while (on(u"streamIterIsDone", it) == u"false") {
        lines.push_back(on(u"streamIterGet", it));
        EXPECT_EQ(on(u"streamIterNext", it), u"ok");
    }
    EXPECT_EQ(lines, (std::vector<iastring>{u"two", u"three"})) << "from the stream's position on";
    EXPECT_EQ(on(u"close", s), u"ok");
    // Every call on a closed handle fails with the same invalid_argument text, including a second
    // close and making an iterator. The argument map carries the handle under both index and
    // streamIndex, so one map fits all four methods.
    for (const char16_t* method : {u"getLine", u"eof", u"close", u"newFileStreamIter"}) {
        SCOPED_TRACE(u8(method));
        EXPECT_EQ(raised<std::invalid_argument>(method, {{u"index", s}, {u"streamIndex", s}}),
                  "file stream handle " + u8(s) + " is no longer valid");
    }
    // A directory node cannot be opened as a stream.
    const iastring dir = node(".");
    EXPECT_EQ(raised<std::invalid_argument>(u"newFileStream", {{u"nodeIndex", dir}, {u"openMode", u"READ"}}),
              "node handle " + u8(dir) + " is not a file");
}

// Moving or removing a node ends the streams whose file lies below it. "dx" shows that "d" must
// match a whole path component, not just a leading piece of the name.
TEST_F(FileTest, RemoveAndMoveCloseTheStreamsBelowOnlyAtAComponentBoundary) {
    write("d/a", "a\n");
    write("d/sub/b", "b\n");
    write("dx", "sibling\n");
    write("other", "o\n");
    auto open = [&](const char* rel, const char16_t* mode) {
        return f(u"newFileStream", {{u"nodeIndex", node(rel)}, {u"openMode", mode}});
    };
    // b writes with TRUNCATE, so its line reaches the file only when the stream closes.
    const iastring a = open("d/a", u"READ"), b = open("d/sub/b", u"TRUNCATE"), sibling = open("dx", u"READ");
    // The iterator hangs on a second stream over d/sub/b, which the move must end as well.
    const iastring bIter = f(u"newFileStreamIter", {{u"streamIndex", open("d/sub/b", u"READ")}});
    f(u"putLine", {{u"index", b}, {u"line", u"written before the removal"}});

    const iastring sub = node("d/sub");
    // Moving d/sub first closes b, so the pending line is written and ends up in moved/b.
    // Afterwards b and the iterator both report an invalid handle, while a, under d but outside
    // d/sub, stays open.
    EXPECT_EQ(f(u"move", {{u"index", sub}, {u"nodeTarget", p("moved")}}), u"ok");
    EXPECT_EQ(read("moved/b"), "written before the removal\n") << "the stream was closed, then the node moved";
    EXPECT_THROW(f(u"putLine", {{u"index", b}, {u"line", u"x"}}), std::invalid_argument);
    EXPECT_THROW(on(u"streamIterGet", bIter), std::invalid_argument);
    EXPECT_EQ(on(u"getLine", a), u"a") << "outside the moved node";

    // Removing d ends the stream on d/a, which had survived the move of d/sub.
    EXPECT_EQ(on(u"remove", node("d")), u"ok");
    EXPECT_FALSE(there("d"));
    EXPECT_EQ(raised<std::invalid_argument>(u"getLine", {{u"index", a}}), "file stream handle " + u8(a) + " is no longer valid");
    EXPECT_EQ(on(u"getLine", sibling), u"sibling") << "a name that merely begins with the same text keeps its stream";
    const iastring o = open("other", u"READ");
    // Removing the file node itself also ends the stream opened on it.
    EXPECT_EQ(on(u"remove", node("other")), u"ok");
    EXPECT_THROW(on(u"eof", o), std::invalid_argument);
}
