// Paths: normalisation, name parts, versions, forms and validity.
#include "fs_fixture.h"

#include <unistd.h>

using namespace fstest;
using quillon::fromUtf8;
using quillon::toUtf8;

class FsPath : public FsTest {};

TEST_F(FsPath, InvalidTextIsRefusedFirst) {
    // A part is at most NAME_MAX bytes of UTF-8, whatever separates it.
    const std::string part(NAME_MAX, 'x');
    // Refused: the empty text, texts holding a NUL, a part one byte too long at the start, in the
    // middle or after a backslash, a 4101-byte path, and a part whose characters fit but whose
    // bytes do not.
    const iastring bad[] = {u"", iastring(u"a\0b", 3), iastring(u"\0", 1), fromUtf8(part + "x"), fromUtf8("/a/" + part + "x/b"),
                            fromUtf8("/a\\" + part + "x"), fromUtf8("/" + std::string(4100, 'a')),
                            fromUtf8("/" + std::string(NAME_MAX - 1, 'a') + "\xc3\xa9")};  // 255 characters, 256 bytes
    for (const auto& t : bad) {
        SCOPED_TRACE(toUtf8(t).substr(0, 40));
        EXPECT_FALSE(fs().isValidPath(t));
        // makePath throws for every text that isValidPath refuses.
        EXPECT_THROW(fs().makePath(t), ESyException);
    }
    // Accepted: drive-letter text with backslashes, a part of exactly NAME_MAX bytes beside any
    // separator or a trailing one, "/" alone, and non-ASCII names.
    const iastring good[] = {u"C:\\Program Files\\x", fromUtf8("/" + part), fromUtf8("/a//" + part + "/"), fromUtf8("/" + part + "\\" + part),
                             u"/", u"\u00e9t\u00e9/x"};
    for (const auto& t : good) EXPECT_TRUE(fs().isValidPath(t)) << toUtf8(t).substr(0, 40);
}

TEST_F(FsPath, BackslashesAndDuplicateSeparatorsAreFolded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"\\opt\\app\\bin", "/opt/app/bin"}, {"/a//b///c/", "/a/b/c"}, {"/", "/"}, {"\\\\", "/"}, {"rel\\x", "rel/x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // A parsed path's toString and toOSPath on the raw text give the same folded form; a
        // trailing separator is dropped except for "/" itself.
        EXPECT_EQ(toUtf8(path(c.in)->toString()), c.out);
        EXPECT_EQ(toUtf8(fs().toOSPath(fromUtf8(c.in))), c.out);
    }
}

TEST_F(FsPath, SplitFileNameKnowsNumberedBackups) {
    struct Case {
        const char* in;
        const char* name;
        long version;
        const char* ext;
    } cases[] = {
        {"/x/notes.txt", "notes", 0, "txt"},      {"/x/notes.txt.~12~", "notes", 12, "txt"}, {"/x/.bashrc", ".bashrc", 0, ""},
        {"/x/archive.tar.gz", "archive.tar", 0, "gz"}, {"/x/README", "README", 0, ""},        {"/x/a.~0~", "a", 0, "~0~"},
        {"/x/a.~x~", "a", 0, "~x~"},
    };
    // A ".~N~" suffix with N above zero becomes the version and is removed from the name, while
    // ".~0~" or a non-number stays as the extension. A name that starts with a dot has no
    // extension, and only the last dot splits one off.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        iastring name, ext;
        // v starts at -1 so the checks show that splitFileName sets it to 0 when there is no
        // version.
        long v = -1;
        path(c.in)->splitFileName(name, v, ext);
        EXPECT_EQ(toUtf8(name), c.name);
        EXPECT_EQ(v, c.version);
        EXPECT_EQ(toUtf8(ext), c.ext);
    }
}

TEST_F(FsPath, PathForVersionReplacesAnExistingSuffix) {
    EXPECT_EQ(toUtf8(path("/x/a.conf")->getPathForVersion(3)->toString()), "/x/a.conf.~3~");
    // An existing ".~N~" suffix is replaced, not added to, and version 0 removes it.
    EXPECT_EQ(toUtf8(path("/x/a.conf.~3~")->getPathForVersion(4)->toString()), "/x/a.conf.~4~");
    EXPECT_EQ(toUtf8(path("/x/a.conf.~3~")->getPathForVersion(0)->toString()), "/x/a.conf");
    // "/" has no file name to version, and a negative version is refused.
    EXPECT_THROW(path("/")->getPathForVersion(1), ESyException);
    EXPECT_THROW(path("/x/a")->getPathForVersion(-1), ESyException);
}

TEST_F(FsPath, ParentsAncestorsAndRelations) {
    auto p = path("/a/b/c");
    EXPECT_EQ(toUtf8(p->getParent()->toString()), "/a/b");
    EXPECT_EQ(toUtf8(p->getFileName()), "c");
    std::vector<std::string> anc;
    for (auto it = p->getAncestors(); !it->isDone(); it->next()) anc.push_back(toUtf8(it->get()->toString()));
    // Ancestors run from the parent up to "/", nearest first.
    EXPECT_EQ(anc, (std::vector<std::string>{"/a/b", "/a", "/"}));
    EXPECT_TRUE(path("/a")->isAncestorPathOf(*p));
    EXPECT_FALSE(path("/a/b/c")->isAncestorPathOf(*p));
    // A path is not its own ancestor, and the comparison goes by whole parts, so a shared text
    // prefix is not enough.
    EXPECT_FALSE(path("/a/b/cd")->isAncestorPathOf(*path("/a/b/c")));
    EXPECT_FALSE(path("/a/b")->isAncestorPathOf(*path("/a/bc")));
    EXPECT_TRUE(path("/")->isAncestorPathOf(*p));
    // ".." leaves a directory whatever the text begins with.
    EXPECT_FALSE(path("/opt/app")->isAncestorPathOf(*path("/opt/app/../../etc/passwd")));
    EXPECT_FALSE(path("/opt/app")->isAncestorPathOf(*path("/opt/app/..")));
    EXPECT_TRUE(path("/opt/app")->isAncestorPathOf(*path("/opt/app/x/../y")));
    EXPECT_TRUE(path("/opt/./app")->isAncestorPathOf(*path("/opt/app/y")));
    EXPECT_FALSE(path("/")->hasFileName());
    EXPECT_TRUE(path("/")->isRootPath());
    EXPECT_EQ(path("/a")->getPrefix(), u"/");
    EXPECT_EQ(path("a")->getPrefix(), u"");

    auto q = path("/opt");
    // append changes q in place. concat returns a new path and places the second path's parts
    // after the first, even though that second path starts with "/".
    q->append(*path("app/bin"));
    EXPECT_EQ(toUtf8(q->toString()), "/opt/app/bin");
    auto r = path("/opt")->concat(*path("/lib"));
    EXPECT_EQ(toUtf8(r->toString()), "/opt/lib");
    EXPECT_TRUE(r->clone()->equals(*r));
}

TEST_F(FsPath, CanonicalStandardAndAbsoluteForms) {
    ASSERT_EQ(::symlink(dir.c_str(), at("ln").c_str()), 0);
    ASSERT_EQ(::mkdir(at("x").c_str(), 0755), 0);
    auto p = path(at("ln/./x/../"));
    // getStandardPath folds "." and ".." by text alone without following "ln", so "ln/./x/../"
    // becomes just "ln".
    EXPECT_EQ(toUtf8(p->getStandardPath()->toString()), at("ln"));
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"/", "/"},           {"/a/b", "/a/b"},    {"/a/./b", "/a/b"},  {"/a/b/..", "/a"},
                 {"/a/.", "/a"},       {"/..", "/"},        {"/a/..b/c.", "/a/..b/c."}, {"/a/.b/...", "/a/.b/..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(toUtf8(path(c.in)->getStandardPath()->toString()), c.out);
    }
    // The canonical path follows the link back to the fixture directory, and it cannot be had
    // while any part is missing.
    EXPECT_TRUE(p->canGetCanonicalPath());
    EXPECT_EQ(toUtf8(p->getCanonicalPath()->toString()), dir);
    EXPECT_FALSE(path(at("missing/y"))->canGetCanonicalPath());
    EXPECT_THROW(path(at("missing/y"))->getCanonicalPath(), ESyException);

    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    auto rel = path("some/file");
    EXPECT_FALSE(rel->isAbsolute());
    EXPECT_TRUE(rel->canGetAbsolutePath());
    // A relative path is made absolute against the process's current directory.
    EXPECT_EQ(toUtf8(rel->getAbsolutePath()->toString()), std::string(cwd) + "/some/file");
}

TEST_F(FsPath, LimitsComeFromTheNearestExistingDirectory) {
    // The limits are asked of the existing directory above the missing parts: 255 bytes for a part
    // and at least 1024 for a path.
    EXPECT_EQ(path(at("not/yet/there"))->getMaxComponentNameLength(), 255);
    EXPECT_GE(path(at("not/yet/there"))->getMaxPathLength(), 1024);
}

// Where a path yet to be made would live: the path itself when something is there (a
// link counts, dangling or not), else the nearest ancestor that is.
TEST_F(FsPath, NearestExistingPathWalksUpToWhatIsThere) {
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(at("d/file"), "x");
    ASSERT_EQ(::symlink("nowhere", at("d/dangling").c_str()), 0);
    struct Case {
        std::string in, out;
    } cases[] = {
        {at("d/new/deeper/leaf"), at("d")},
        {at("d/file"), at("d/file")},
        {at("d/file/under-a-file"), at("d/file")},
        {at("d/dangling"), at("d/dangling")},
        {at("d/dangling/x"), at("d/dangling")},
        {"/", "/"},
        {"no-such-kestrum-dir/x", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // A relative path with no existing part falls back to ".", as the last case expects.
        EXPECT_EQ(toUtf8(path(c.in)->getNearestExistingPath()->toString()), c.out);
    }
}
