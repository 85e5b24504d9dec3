// CIaOsFile through the real module: node objects, handles, parameters, types, sizes, times,
// iterators, creation, copies, moves, links, removal, versions, modes and owners.
#include "file_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace file_test;

namespace {

// lstat describes a symbolic link itself, not its target. A path that does not exist throws
// instead of returning zeroed fields.
struct stat lstatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
    return st;
}

}  // namespace

TEST_F(FileTest, HandlesBeyondATableThrowVectorAndLogNothing) {
    write("d/f", "x");
    // Node and path handles are numbered in separate tables, so each starts at 0.
    ASSERT_EQ(node("d/f"), u"0");
    ASSERT_EQ(path("d"), u"0");
    struct {
        const char16_t* method;
        const char16_t* handle;
    } cases[] = {
        {u"getName", u"-1"},          {u"getName", u"1"},          {u"getName", u"99999999999999999"},
        {u"Path_toString", u"1"},     {u"Path_toString", u"-1"},   {u"iteratorIsDone", u"0"},
        {u"getLine", u"0"},           {u"streamIterGet", u"0"},    {u"aclToString", u"0"},
        {u"getShareName", u"0"},      {u"FSExportIterGet", u"0"},  {u"getMountPoint", u"0"},
        {u"FSMountIterNext", u"0"},   {u"newNodeFromPath", u"1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(iastring(c.method) + u" " + c.handle));
        // Every method gets both arguments. aclToString therefore finds its aclType and can fail
        // only on the index.
        args_t args{{u"index", c.handle}, {u"aclType", u"FILESYSTEM"}};
        // Each handle is outside its table: -1, 1 and even 99999999999999999 parse as numbers.
        // Tables that were never filled (iterators, streams, ACLs, exports, mounts) reject 0.
        // Every case gives out_of_range with the text "vector".
        EXPECT_EQ(raised<std::out_of_range>(c.method, args), "vector");
    }
    // Range errors are not conversion errors: they log no conversion message and no message line
    // at all.
    EXPECT_TRUE(messages("modlib.conversionFromStringFailed").empty());
    for (const auto& l : logLines()) EXPECT_FALSE(has(l, "\"type\":\"message\"")) << l;
}

TEST_F(FileTest, MissingOrMalformedNumbersAndEnumerationsAreBadArguments) {
    write("f", "x");
    const iastring n = node("f");
    struct {
        const char16_t* method;
        args_t args;
        const char* specific;
    } cases[] = {
        {u"getName", {}, "utlmod.argumentRequired"},
        {u"getName", {{u"index", u"first"}}, "utlmod.numberRequired"},
        {u"isExisting", {{u"nodeName", p("f")}}, "utlmod.argumentRequired"},
        {u"revertToVersion", {{u"index", n}, {u"version", u"12a"}}, "utlmod.numberRequired"},
        {u"setTimeStamp", {{u"index", n}, {u"ctime", u"1"}, {u"atime", u"1"}}, "utlmod.argumentRequired"},
        {u"copy", {{u"index", n}, {u"nodeTarget", p("g")}}, "utlmod.argumentRequired"},
        {u"newFileStream", {{u"nodeIndex", n}}, "utlmod.argumentRequired"},
        {u"aclToString", {{u"index", u"0"}}, "utlmod.argumentRequired"},
        {u"chmod", {{u"index", n}, {u"mode", u"0855"}}, "utlmod.octalModeRequired"},
        {u"chmod", {{u"index", n}, {u"mode", u"u+x"}}, "utlmod.octalModeRequired"},
        {u"chmod", {{u"index", n}, {u"mode", u"07555"}}, "utlmod.octalModeRequired"},
        {u"saveVersion", {{u"index", n}, {u"copyACL", u"maybe"}}, "utlmod.boolRequired"},
    };
    // The causes differ: a missing argument, a non-number, an unset nodeType, mtime or copyMode,
    // "0855" with a non-octal digit, "u+x" as symbolic text, "07555" with five digits, and "maybe"
    // as a bool. All give EBadModuleArgumentType.
    for (const auto& c : cases) EXPECT_THROW(f(c.method, c.args), EBadModuleArgumentType) << u8(c.method);
    EXPECT_FALSE(there("g"));
    EXPECT_FALSE(there("f.~1~"));
    // None of the refused calls acted: no copy g, no backup f.~1~, and the mode is still the 0644
    // a written file gets.
    EXPECT_EQ(lstatOf(at("f")).st_mode & 07777, 0644u);
    auto bad = messages("utlmod.badArgumentType");
    // One generic badArgumentType message is logged per case, besides the specific one.
    EXPECT_EQ(bad.size(), std::size(cases));
    std::size_t i = 0;
    for (const auto& l : logLines()) {
        // Generic lines are skipped, so i counts only the specific messages, which must appear in
        // the same order as the cases.
        if (!has(l, "\"id\":\"utlmod.") || has(l, "badArgumentType")) continue;
        // This guards cases[i] when more specific lines are logged than there are cases.
        ASSERT_LT(i, std::size(cases));
        EXPECT_TRUE(has(l, std::string("\"id\":\"") + cases[i].specific + "\"")) << l;
        EXPECT_TRUE(has(l, "CIaOsFile::" + u8(cases[i].method))) << "the context names the method: " << l;
        ++i;
    }
    EXPECT_EQ(i, std::size(cases));
}

TEST_F(FileTest, HandlesAreDecimalPositionsNeverReusedAndRemoveEmptiesOne) {
    write("a", "x");
    EXPECT_EQ(node("a"), u"0");
    // newNode does no lookup by path, so the same text gets a fresh handle each time.
    EXPECT_EQ(node("a"), u"1") << "the same text twice: two handles";
    // remove deletes the file and empties slot 0 only. Handle 1 still holds the node.
    EXPECT_EQ(on(u"remove", u"0"), u"ok");
    EXPECT_FALSE(there("a"));
    EXPECT_EQ(raised<std::invalid_argument>(u"getName", {{u"index", u"0"}}), "node handle 0 is no longer valid");
    EXPECT_EQ(on(u"getName", u"1"), u"a") << "the other handle still names the node";
    write("a", "y");
    // Slot 0 is not reused: the next node gets 2.
    EXPECT_EQ(node("a"), u"2");
    // "002" parses as decimal 2, so leading zeros are accepted.
    EXPECT_EQ(on(u"getFullName", u"002"), p("a"));
}

TEST_F(FileTest, NodeTexts) {
    write("d/notes.tar.gz", "x");
    write("top", "x");
    const iastring n = node("d/notes.tar.gz");
    struct {
        const char16_t* method;
        iastring expected;
    } cases[] = {
        {u"getName", u"notes.tar.gz"},
        {u"getFullName", p("d/notes.tar.gz")},
        {u"getFullNameNoPath", u"notes.tar.gz"},
        {u"getShortPathName", p("d/notes.tar.gz")},
        {u"getPath", p("d/notes.tar.gz")},
        {u"getExtension", u"gz"},
        {u"getParentDirectory", p("d")},
        {u"isInRootDirectory", u"false"},
        {u"getNodeTypeIndex", u"FILE"},
        {u"getVersion", u"0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.method));
        // The extension is only the last suffix ("gz" of notes.tar.gz). The short name, the path
        // and the full name are all the absolute path here.
        EXPECT_EQ(on(c.method, n), c.expected);
    }
    // Relative texts and backslashes are the library's business: the full name is absolute.
    const iastring rel = f(u"newNode", {{u"nodeName", p("d") + u"\\.\\notes.tar.gz"}});
    EXPECT_EQ(on(u"getFullName", rel), p("d/notes.tar.gz"));
    // /tmp lies directly under the root, so it counts as in the root directory.
    EXPECT_EQ(on(u"isInRootDirectory", f(u"newNode", {{u"nodeName", u"/tmp"}})), u"true");
    // newNode checks that the node exists.
    EXPECT_THROW(f(u"newNode", {{u"nodeName", p("missing")}}), ESyException);
    EXPECT_THROW(f(u"newNode", {}), ESyException) << "an empty text is no path";
}

TEST_F(FileTest, NodeTypesAndExistence) {
    write("d/file", "x");
    // The link's target "file" is relative to d, so it points at d/file.
    ASSERT_EQ(::symlink("file", at("d/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("d/fifo").c_str(), 0600), 0);
    struct {
        const char* rel;
        const char16_t* type;
    } cases[] = {{"d", u"DIRECTORY"}, {"d/file", u"FILE"}, {"d/link", u"LINK"}, {"d/fifo", u"FIFO"}, {"d/none", u"UNKNOWN"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(f(u"getNodeType", {{u"nodeName", p(c.rel)}}), c.type);
        EXPECT_EQ(f(u"getNodeTypeFromPath", {{u"index", path(c.rel)}}), c.type);
        // The requested type is the real one in lower case, such as "fifo". This is true for the
        // four existing nodes and false for d/none.
        EXPECT_EQ(f(u"isExisting", {{u"nodeName", p(c.rel)}, {u"nodeType", stringToLower(c.type)}}),
                  iastring(c.type) == u"UNKNOWN" ? u"false" : u"true");
        // With "unknown" the answer follows existence alone.
        EXPECT_EQ(f(u"isExisting", {{u"nodeName", p(c.rel)}, {u"nodeType", u"unknown"}}), iastring(c.type) == u"UNKNOWN" ? u"false" : u"true");
        // Socket matches none of these nodes, so it is false even where the node exists.
        EXPECT_EQ(f(u"isExistingFromPath", {{u"index", path(c.rel)}, {u"nodeType", u"Socket"}}), u"false");
    }
    // "folder" is no type name, so it is a conversion error and not a bad argument.
    EXPECT_EQ(raised<std::runtime_error>(u"isExisting", {{u"nodeName", p("d")}, {u"nodeType", u"folder"}}), "conversion error");
    auto failed = messages("modlib.conversionFromStringFailed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], R"("params":["eNodeType","folder"])")) << failed[0];
    EXPECT_TRUE(has(failed[0], "\"kind\":103"));
    // "\opt\\app\" becomes "/opt/app": backslashes turn into slashes, the doubled separator
    // collapses and the trailing one goes.
    EXPECT_EQ(f(u"convertToOSPath", {{u"nodeName", u"\\opt\\\\app\\"}}), u"/opt/app");
}

TEST_F(FileTest, SizesInMegabytesWithThirtyDigits) {
    write("d/five", "12345");
    write("d/sub/mib", std::string(1 << 20, 'x'));
    write("d/sub/half", std::string(1 << 19, 'x'));
    const iastring five = node("d/five"), dir = node("d");
    // Sizes are in units of 2^20 bytes: 5 / 1048576 = 4.76837158203125e-06. For a file the total
    // size equals its own size.
    EXPECT_EQ(on(u"getSize", five), u"4.76837158203125e-06");
    EXPECT_EQ(on(u"getTotalSize", five), u"4.76837158203125e-06");
    EXPECT_EQ(on(u"getSize", node("d/sub/mib")), u"1");
    // sub holds 1048576 + 524288 bytes, which is 1.5.
    EXPECT_EQ(on(u"getTotalSize", node("d/sub")), u"1.5");
    // 1.5 + 5/1048576 is printed with every digit kept: 1.50000476837158203125.
    EXPECT_EQ(on(u"getTotalSize", dir), u"1.50000476837158203125");
    write("d/sub/big", std::string(3, 'x'));
    // Three more bytes make 8/1048576 = 7.62939453125e-06 above 1.5.
    EXPECT_EQ(on(u"getTotalSize", dir), u"1.50000762939453125");
}

TEST_F(FileTest, TimeStampsAsAnArrayLiteral) {
    write("f", "x");
    const iastring n = node("f");
    EXPECT_EQ(f(u"setTimeStamp", {{u"index", n}, {u"ctime", u"5"}, {u"mtime", u"1000000000"}, {u"atime", u"1200000000"}}),
              u"true");
    struct stat st = lstatOf(at("f"));
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1200000000);
    // The text is an array literal: [created,mtime,atime].
    const iastring t = on(u"getTimeStamp", n);
    EXPECT_EQ(t.substr(0, 1), u"[");
    EXPECT_TRUE(stringStartsWith(t.substr(t.find(u',')), u",1000000000,1200000000]")) << u8(t);
    // The creation time cannot be set on POSIX: it is the birth (or change) time.
    long long created = iastring_to_long(t.substr(1, t.find(u',') - 1));
    // The first element is the file's real time, which is later than the atime of 1200000000 and
    // is not the 5 passed in.
    EXPECT_GT(created, 1200000000);
    // The non-number mtime "x" is a bad argument, even with the other stamps valid.
    EXPECT_THROW(f(u"setTimeStamp", {{u"index", n}, {u"ctime", u"1"}, {u"mtime", u"x"}, {u"atime", u"1"}}),
                 EBadModuleArgumentType);
}

TEST_F(FileTest, IteratorsWalkChildrenInNameOrder) {
    for (const char* rel : {"d/b.txt", "d/a.txt", "d/C.txt", "d/sub/x", "d/z.log"}) write(rel, "x");
    const iastring dir = node("d");
    // Each step reads one child's name and advances until iteratorIsDone answers "true".
    auto walk = [&](const args_t& args) {
        std::vector<std::string> names;
        const iastring it = f(u"newIterator", args);
        while (on(u"iteratorIsDone", it) == u"false") {
            names.push_back(u8(on(u"iteratorGet", it)));
            EXPECT_EQ(on(u"iteratorNext", it), u"ok");
        }
        return names;
    };
    // Names come in byte order, so "C.txt" precedes "a.txt". sub is listed but its own child x is
    // not.
    EXPECT_EQ(walk({{u"nodeIndex", dir}}), (std::vector<std::string>{"C.txt", "a.txt", "b.txt", "sub", "z.log"}));
    EXPECT_EQ(walk({{u"nodeIndex", dir}, {u"globPattern", u"*.txt"}}), (std::vector<std::string>{"C.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(walk({{u"nodeIndex", dir}, {u"globPattern", u"*.TXT"}}), std::vector<std::string>{}) << "case-sensitive";

    const iastring it = f(u"newIterator", {{u"nodeIndex", dir}, {u"globPattern", u"s*"}});
    // Calling iteratorGetIndex twice without iteratorNext appends two node handles for the same
    // child.
    const iastring first = on(u"iteratorGetIndex", it), second = on(u"iteratorGetIndex", it);
    EXPECT_NE(first, second) << "the same child appended twice";
    EXPECT_EQ(on(u"getFullName", first), p("d/sub"));
    EXPECT_EQ(on(u"getFullName", second), p("d/sub"));
    on(u"iteratorNext", it);
    // "s*" matches only sub, so one step ends the walk.
    EXPECT_EQ(on(u"iteratorIsDone", it), u"true");
    EXPECT_THROW(on(u"iteratorGet", it), ESyException) << "past the last child";

    const iastring file = node("d/a.txt");
    EXPECT_EQ(raised<std::invalid_argument>(u"newIterator", {{u"nodeIndex", file}}),
              "node handle " + u8(file) + " is not a directory");
}

TEST_F(FileTest, CreateFilesDirectoriesAndLinks) {
    // createFile returns the full name of what it made, and it refuses a file that already exists.
    EXPECT_EQ(f(u"createFile", {{u"nodeName", p("new.txt")}}), p("new.txt"));
    EXPECT_TRUE(there("new.txt"));
    EXPECT_THROW(f(u"createFile", {{u"nodeName", p("new.txt")}}), ESyException) << "an existing file";
    // The missing parents a and a/b are created too.
    EXPECT_EQ(f(u"createDirectory", {{u"nodeName", p("a/b/c")}}), p("a/b/c"));
    EXPECT_EQ(f(u"createDirectory", {{u"nodeName", p("a/b/c")}}), p("a/b/c")) << "an existing directory is fine";
    EXPECT_EQ(f(u"createLink", {{u"nodeName", p("a/l")}, {u"linkTarget", p("new.txt")}}), p("a/l"));
    // A link to a path that does not exist is refused, and no link is left behind.
    EXPECT_THROW(f(u"createLink", {{u"nodeName", p("a/l2")}, {u"linkTarget", p("missing")}}), ESyException);
    EXPECT_FALSE(there("a/l2"));

    // These are only path objects. Nothing exists on disk until the FromPath calls below return
    // node handles.
    const iastring fp = path("b.txt"), dp = path("x/y"), lp = path("x/link");
    const iastring file = on(u"createFileFromPath", fp), dir = on(u"createDirectoryFromPath", dp);
    EXPECT_EQ(on(u"getNodeTypeIndex", file), u"FILE");
    EXPECT_EQ(on(u"getNodeTypeIndex", dir), u"DIRECTORY");
    // linkTarget here is the directory's node handle, not a path text.
    const iastring link = f(u"createLinkFromPath", {{u"index", lp}, {u"linkTarget", dir}});
    EXPECT_EQ(on(u"getNodeTypeIndex", link), u"LINK");
    EXPECT_EQ(on(u"linkGetTarget", link), p("x/y"));
    EXPECT_EQ(f(u"Path_toString", {{u"index", on(u"linkGetTargetPath", link)}}), p("x/y"));
    // The zeroed buffer terminates the string, because readlink adds no terminator.
    char buf[256] = {};
    ASSERT_GT(::readlink(at("a/l").c_str(), buf, sizeof buf), 0);
    // createLink stored the target as an absolute path.
    EXPECT_EQ(std::string(buf), at("new.txt"));
    EXPECT_EQ(raised<std::invalid_argument>(u"linkGetTarget", {{u"index", file}}), "node handle " + u8(file) + " is not a link");
}

TEST_F(FileTest, CopiesByModeAndMovesKeepTheHandle) {
    write("src/a", "new");
    write("dst/a", "old");
    const iastring src = node("src");
    struct {
        const char16_t* mode;
        const char* expected;
    } cases[] = {{u"MISSING", "old"}, {u"copy", "new"}, {u"missing|existing", "new"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.mode));
        write("dst/a", "old");
        // Copying src into dst puts its content at dst/a, and copy answers "false" in every mode.
        // MISSING keeps the existing "old". Mode names match without regard to case and may be
        // joined with |.
        EXPECT_EQ(f(u"copy", {{u"index", src}, {u"nodeTarget", p("dst")}, {u"copyMode", c.mode}}), u"false");
        EXPECT_EQ(read("dst/a"), c.expected);
    }
    // An empty copyMode raises no error, and the target dst2 is created.
    EXPECT_EQ(f(u"copyFromPath", {{u"index", src}, {u"nodeTarget", path("dst2")}, {u"copyMode", u""}}), u"false");
    EXPECT_EQ(read("dst2/a"), "new");

    const iastring a = node("src/a");
    EXPECT_EQ(f(u"move", {{u"index", a}, {u"nodeTarget", p("moved")}}), u"ok");
    EXPECT_FALSE(there("src/a"));
    EXPECT_EQ(read("moved"), "new");
    // After move, the same handle names the new place.
    EXPECT_EQ(on(u"getFullName", a), p("moved")) << "the handle stands for the new place";
    // The copyMode text "ignored" raises no conversion error here.
    EXPECT_EQ(f(u"moveFromPath", {{u"index", a}, {u"nodeTarget", path("again")}, {u"copyMode", u"ignored"}}), u"ok");
    EXPECT_EQ(read("again"), "new");
    // A target inside directories that do not exist throws, and the file stays where it was.
    EXPECT_THROW(f(u"move", {{u"index", a}, {u"nodeTarget", p("no/such/dir/x")}}), ESyException);
    EXPECT_EQ(read("again"), "new");
}

TEST_F(FileTest, SavedVersionsAreNumberedBackups) {
    write("conf", "one");
    const iastring n = node("conf");
    // saveVersion returns the number of the backup, named conf.~N~. "yes" is accepted as a bool.
    EXPECT_EQ(f(u"saveVersion", {{u"index", n}, {u"copyACL", u"yes"}}), u"1");
    write("conf", "two");
    EXPECT_EQ(f(u"saveVersion", {{u"index", n}}), u"2");
    EXPECT_EQ(read("conf.~1~"), "one");
    // getVersion gives the highest saved number.
    EXPECT_EQ(on(u"getVersion", n), u"2");
    write("conf", "three");
    // revertToVersion copies backup 1 over the file and returns its number.
    EXPECT_EQ(f(u"revertToVersion", {{u"index", n}, {u"version", u"1"}}), u"1");
    EXPECT_EQ(read("conf"), "one");
    // revertVersion goes back to the highest saved version, 2.
    EXPECT_EQ(on(u"revertVersion", n), u"2");
    EXPECT_EQ(read("conf"), "two");
    // There is no backup 7: the call throws and the content is unchanged.
    EXPECT_THROW(f(u"revertToVersion", {{u"index", n}, {u"version", u"7"}}), ESyException);
    EXPECT_EQ(read("conf"), "two");
}

TEST_F(FileTest, ModesOwnersAndGroupsWithoutFollowingLinks) {
    write("f", "x");
    ASSERT_EQ(::chmod(at("f").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("f", at("l").c_str()), 0);
    const iastring n = node("f"), l = node("l");
    EXPECT_EQ(on(u"getmod", n), u"0640");
    struct {
        const char16_t* mode;
        unsigned bits;
        const char16_t* text;
    } modes[] = {{u"755", 0755, u"0755"}, {u"0600", 0600, u"0600"}, {u"4711", 04711, u"4711"}, {u"0", 0, u"0000"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(u8(m.mode));
        EXPECT_EQ(f(u"chmod", {{u"index", n}, {u"mode", m.mode}}), u"");
        EXPECT_EQ(lstatOf(at("f")).st_mode & 07777, m.bits);
        EXPECT_EQ(on(u"getmod", n), m.text);
    }
    EXPECT_EQ(f(u"chown", {{u"index", n}, {u"owner", u"alice"}}), u"");
    EXPECT_EQ(f(u"chgrp", {{u"index", n}, {u"group", u"devs"}}), u"");
    // The names resolve to alice 1501 and devs 1601, and getown and getgrp map the numbers back.
    EXPECT_EQ(lstatOf(at("f")).st_uid, 1501u);
    EXPECT_EQ(lstatOf(at("f")).st_gid, 1601u);
    EXPECT_EQ(on(u"getown", n), u"alice");
    EXPECT_EQ(on(u"getgrp", n), u"devs");

    // chmod refuses the link handle rather than changing the file it points at.
    EXPECT_THROW(f(u"chmod", {{u"index", l}, {u"mode", u"777"}}), ESyException) << "a link has no mode";
    EXPECT_EQ(f(u"chown", {{u"index", l}, {u"owner", u"bob"}}), u"");
    // chown acts on the link itself, as lstat shows: bob is 1502.
    EXPECT_EQ(lstatOf(at("l")).st_uid, 1502u);
    EXPECT_EQ(lstatOf(at("f")).st_uid, 1501u) << "the target keeps its owner";
    // An unknown owner throws, and the owner stays alice.
    EXPECT_THROW(f(u"chown", {{u"index", n}, {u"owner", u"nosuch"}}), ESyException);
    EXPECT_EQ(on(u"getown", n), u"alice");
}

TEST_F(FileTest, UniversalNameOfALocalNodeIsItsFullName) {
    write("f", "x");
    // A local node is not on a connected drive, so the full name is returned and a log line says
    // so.
    EXPECT_EQ(on(u"getUNCPath", node("f")), p("f"));
    bool logged = false;
    for (const auto& l : logLines()) logged |= has(l, "Drive for node '" + at("f") + "' is not connected. Returning path.");
    EXPECT_TRUE(logged);
}

TEST_F(FileTest, FailedPortedCallIsReportedAsTheWindowsCall) {
    write("gone/f", "x");
    const iastring n = node("gone/f");
    // The handle outlives its node, so the next call meets ENOENT.
    std::filesystem::remove_all(at("gone"));
    try {
        on(u"getUNCPath", n);
        ADD_FAILURE() << "no exception";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), ENOENT);
    }
    auto report = messages("syslib.NT.generic");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_TRUE(has(report[0], "\"kind\":103"));
    EXPECT_TRUE(has(report[0], R"x("params":["WNetGetUniversalName()",")x")) << report[0];
    // The report gives the error number as text, its system message and the path, after the call's
    // name.
    EXPECT_TRUE(has(report[0], R"x(","2","No such file or directory",")x" + at("gone/f") + "\"]")) << report[0];
}
