// CIaOsFile through the real module: path objects and their record and list results.
#include "file_fixture.h"

using namespace file_test;

TEST_F(FileTest, PathTextsAndTests) {
    write("d/f.txt", "x");
    // "a\b//c" becomes the relative path a/b/c.
    const iastring d = path("d"), file = path("d/f.txt"), rel = f(u"getFSPath", {{u"path", u"a\\b//c"}});
    const iastring root = f(u"getFSPath", {{u"path", u"/"}});
    struct {
        const char16_t* method;
        iastring index, other, expected;
    } cases[] = {
        {u"Path_toString", rel, u"", u"a/b/c"},
        {u"Path_toStringOS", rel, u"", u"a/b/c"},
        {u"Path_isAbsolute", rel, u"", u"false"},
        {u"Path_isAbsolute", d, u"", u"true"},
        {u"Path_getPrefix", d, u"", u"/"},
        {u"Path_getPrefix", rel, u"", u""},
        {u"Path_isRootPath", root, u"", u"true"},
        {u"Path_isRootPath", d, u"", u"false"},
        {u"Path_equals", d, d, u"true"},
        {u"Path_equals", d, file, u"false"},
        {u"Path_isAncestorPathOf", d, file, u"true"},
        {u"Path_isAncestorPathOf", file, d, u"false"},
        {u"Path_isAncestorPathOf", root, d, u"true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(iastring(c.method) + u" " + c.index));
        // Every call passes other, and methods that take one path get it empty.
        EXPECT_EQ(f(c.method, {{u"index", c.index}, {u"other", c.other}}), c.expected);
    }
    EXPECT_EQ(f(u"isValidPath", {{u"path", p("d")}}), u"true");
    // An empty text is no valid path.
    EXPECT_EQ(f(u"isValidPath", {{u"path", u""}}), u"false");
    // A 300-character component exceeds the 255 limit reported below, so it is invalid and
    // getFSPath throws on it.
    EXPECT_EQ(f(u"isValidPath", {{u"path", u"/" + iastring(300, u'n')}}), u"false");
    EXPECT_THROW(f(u"getFSPath", {{u"path", u"/" + iastring(300, u'n')}}), ESyException);
    EXPECT_GT(iastring_to_long(on(u"Path_getMaxPathLength", file)), 255);
    EXPECT_EQ(on(u"Path_getMaxComponentNameLength", file), u"255");
}

TEST_F(FileTest, NewPathsAppendedAndAppendChangesInPlace) {
    const iastring base = path("base"), sub = f(u"getFSPath", {{u"path", u"x/y"}});
    const iastring joined = f(u"Path_concat", {{u"index", base}, {u"other", sub}});
    EXPECT_EQ(on(u"Path_toString", joined), p("base/x/y"));
    EXPECT_EQ(on(u"Path_toString", base), p("base")) << "concat leaves both alone";
    const iastring copy = on(u"Path_clone", base);
    // append changes base in place and returns an empty text. concat made a new handle and left
    // both inputs alone.
    EXPECT_EQ(f(u"Path_append", {{u"index", base}, {u"other", sub}}), u"");
    EXPECT_EQ(on(u"Path_toString", base), p("base/x/y"));
    EXPECT_EQ(on(u"Path_toString", copy), p("base")) << "a clone is a path of its own";
    write("n", "x");
    EXPECT_EQ(on(u"Path_toString", on(u"Node_getPathObject", node("n"))), p("n"));
    EXPECT_EQ(on(u"getFullName", on(u"newNodeFromPath", path("n"))), p("n"));
    // The path of version 4 appends ".~4~" to the name.
    EXPECT_EQ(on(u"Path_toString", f(u"Path_getPathForVersion", {{u"index", path("n")}, {u"version", u"4"}})), p("n.~4~"));
}

TEST_F(FileTest, SplitsAsRecordsAndAncestorsAsAList) {
    const iastring file = f(u"getFSPath", {{u"path", u"/opt/app/notes.txt.~3~"}});
    // "notes.txt.~3~" splits into name notes, extension txt and version 3. It is written as a
    // one-record array literal with sorted keys and trailing commas, then [0].
    EXPECT_EQ(on(u"Path_splitFileName", file), u"[{extension:\"txt\",name:\"notes\",version:\"3\",}][0]");
    const iastring split = on(u"Path_splitIntoParentAndFile", file);
    // The parent is returned as a new path handle, 1, since the file's path holds 0.
    EXPECT_EQ(split, u"[{fileName:\"notes.txt.~3~\",parent:\"1\",}][0]");
    EXPECT_EQ(on(u"Path_toString", u"1"), u"/opt/app");
    // Each ancestor gets a new handle, nearest first: 2 is /opt/app, 3 is /opt, 4 is /.
    EXPECT_EQ(on(u"Path_getAncestors", file), u"[\"2\",\"3\",\"4\",]");
    EXPECT_EQ(on(u"Path_toString", u"2"), u"/opt/app");
    EXPECT_EQ(on(u"Path_toString", u"4"), u"/");

    const iastring root = f(u"getFSPath", {{u"path", u"/"}});
    EXPECT_EQ(on(u"Path_splitFileName", root), u"[{extension:\"\",name:\"\",version:\"0\",}][0]");
    // The root has no file name, and its parent is the root's own handle.
    EXPECT_EQ(on(u"Path_splitIntoParentAndFile", root), u"[{fileName:\"\",parent:\"" + root + u"\",}][0]");
    EXPECT_EQ(on(u"Path_getAncestors", root), u"[]");
    // A name the script must be able to read back exactly.
    const iastring odd = f(u"getFSPath", {{u"path", u"/q/it's \"x\"\\n.tar"}});
    // The backslash acts as a separator, so the last component is "n.tar" and no quote reaches the
    // record.
    EXPECT_EQ(on(u"Path_splitFileName", odd), u"[{extension:\"tar\",name:\"n\",version:\"0\",}][0]");
}

TEST_F(FileTest, CanonicalStandardAndAbsoluteFormsOrMinusOne) {
    write("d/f", "x");
    ASSERT_EQ(::symlink("d", at("l").c_str()), 0);
    const iastring viaLink = path("l/./f"), missing = path("none/../f");
    // The canonical form follows the link l to d and drops ".". The standard form drops "." but
    // keeps l.
    EXPECT_EQ(on(u"Path_toString", on(u"Path_getCanonicalPath", viaLink)), p("d/f"));
    EXPECT_EQ(on(u"Path_toString", on(u"Path_getStandardPath", viaLink)), p("l/f"));
    // none does not exist, so neither form can be built and both answer "-1" instead of throwing.
    EXPECT_EQ(on(u"Path_getCanonicalPath", missing), u"-1");
    EXPECT_EQ(on(u"Path_getStandardPath", missing), u"-1");
    const iastring rel = f(u"getFSPath", {{u"path", u"some/where"}});
    const iastring abs = on(u"Path_getAbsolutePath", rel);
    EXPECT_EQ(on(u"Path_isAbsolute", abs), u"true");
    EXPECT_TRUE(stringStartsWith(on(u"Path_toString", abs), u"/"));
}
