// Nodes: kinds, existence, creation, children, sizes, times, removal and moves.
#include "fs_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace fstest;
using quillon::fromUtf8;
using quillon::toUtf8;

class FsNode : public FsTest {};

// Each case checks a node's kind three ways: getType, exists with that kind (NT_UNKNOWN accepts
// any kind), and which of the ISyDirectory, ISyFile and ISyLink interfaces refCast finds. So one
// cast succeeds for a directory, file or link, and none succeeds for the FIFO.
TEST_F(FsNode, KindsMatchTheNodeTypeAndLinksAreNotFollowed) {
    writeFile(at("f.txt"), "abc");
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("f.txt", at("l").c_str()), 0);
    // A dangling link is still found as NT_LINK, because the lookup stops at the link and never
    // reaches its target.
    ASSERT_EQ(::symlink("nowhere", at("broken").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("p").c_str(), 0600), 0);
    struct Case {
        const char* name;
        eNodeType type;
    } cases[] = {{"f.txt", NT_FILE}, {"d", NT_DIRECTORY}, {"l", NT_LINK}, {"broken", NT_LINK}, {"p", NT_FIFO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = fs().getNode(*path(at(c.name)));
        EXPECT_EQ(n->getType(), c.type);
        EXPECT_TRUE(fs().exists(*path(at(c.name)), NT_UNKNOWN));
        EXPECT_TRUE(fs().exists(*path(at(c.name)), c.type));
        EXPECT_EQ(bool(refCast<ISyDirectory>(n)), c.type == NT_DIRECTORY);
        EXPECT_EQ(bool(refCast<ISyFile>(n)), c.type == NT_FILE);
        EXPECT_EQ(bool(refCast<ISyLink>(n)), c.type == NT_LINK);
    }
    // "l" points at f.txt, yet exists with NT_FILE is false: the kind asked for is compared with
    // the link itself, not with what it resolves to.
    EXPECT_FALSE(fs().exists(*path(at("l")), NT_FILE));
    EXPECT_FALSE(fs().exists(*path(at("missing"))));
    EXPECT_THROW(fs().getDirectory(*path(at("f.txt"))), ESyException);
    EXPECT_THROW(fs().getFile(*path(at("l"))), ESyException);

    auto link = fs().getLink(*path(at("l")));
    // getTargetText gives the link's stored text, which is relative here. getTarget resolves that
    // text against the link's directory, so the full name is at("f.txt").
    EXPECT_EQ(link->getTargetText(), u"f.txt");
    EXPECT_EQ(toUtf8(link->getTarget()->getFullName()), at("f.txt"));
    // Resolving a dangling link throws rather than giving null.
    EXPECT_THROW(fs().getLink(*path(at("broken")))->getTarget(), ESyException);
}

TEST_F(FsNode, FailuresNameThePathAndCarryErrno) {
    try {
        fs().getNode(*path(at("missing")));
        FAIL() << "no exception";
    } catch (const ESyException& e) {
        // The exception carries errno and a text shaped as "call(path): error text", naming the
        // lstat that failed.
        EXPECT_EQ(e.error(), ENOENT);
        EXPECT_EQ(std::string(e.what()), "lstat(" + at("missing") + "): No such file or directory");
    }
}

// findNode answers "nothing there" without throwing, and only that.
TEST_F(FsNode, FindNodeIsNullOnlyWhereNothingIs) {
    writeFile(at("f"), "x");
    ASSERT_EQ(::symlink("loop", at("loop").c_str()), 0);
    EXPECT_EQ(fs().findNode(*path(at("f")))->getType(), NT_FILE);
    // A self-referring link is found as a link because the lookup stops at it; only passing
    // through it, as "loop/x" does, meets ELOOP.
    EXPECT_EQ(fs().findNode(*path(at("loop")))->getType(), NT_LINK);  // the link itself
    EXPECT_FALSE(fs().findNode(*path(at("missing"))));
    // ENOTDIR from a path running through a regular file counts as nothing there, like ENOENT.
    EXPECT_FALSE(fs().findNode(*path(at("f/under-a-file"))));  // ENOTDIR
    try {
        fs().findNode(*path(at("loop/x")));
        FAIL() << "no exception";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), ELOOP);
        EXPECT_EQ(std::string(e.what()), "lstat(" + at("loop/x") + "): Too many levels of symbolic links");
    }
}

TEST_F(FsNode, NamesAndParents) {
    writeFile(at("setup.tar.gz"), "");
    // The "/./" and the doubled separator are folded away before the name is taken.
    auto n = fs().getNode(*path(dir + "/.//setup.tar.gz"));
    EXPECT_EQ(n->getName(), u"setup.tar.gz");
    // Only the part after the last dot is the extension, so this gives "gz", not "tar.gz".
    EXPECT_EQ(n->getExtension(), u"gz");
    EXPECT_EQ(toUtf8(n->getFullName()), at("setup.tar.gz"));
    EXPECT_EQ(toUtf8(n->getParent()->getFullName()), dir);
    EXPECT_FALSE(n->isInRootDirectory());
    // True for a node whose parent is "/", but false for "/" itself.
    EXPECT_TRUE(fs().getNode(*path("/tmp"))->isInRootDirectory());
    EXPECT_FALSE(fs().getNode(*path("/"))->isInRootDirectory());
}

TEST_F(FsNode, CreateFileDirectoryAndLink) {
    // Backslashes act as separators and missing parents are made, so this makes a, a/b and a/b/c.
    auto d = fs().createDirectory(*path(at("a\\b\\c")));
    EXPECT_EQ(d->getType(), NT_DIRECTORY);
    // createDirectory on an existing directory returns without error, while createFile on an
    // existing file throws.
    EXPECT_NO_THROW(fs().createDirectory(*path(at("a/b"))));  // already there: fine
    auto f = fs().createFile(*path(at("a/b/c/new.txt")));
    EXPECT_EQ(f->getSize()->bytes(), 0u);
    EXPECT_THROW(fs().createFile(*path(at("a/b/c/new.txt"))), ESyException);
    EXPECT_THROW(fs().createDirectory(*path(at("a/b/c/new.txt/x"))), ESyException);
    auto l = fs().createLink(*path(at("ln")), *f);
    // The link's text is the absolute full name of the file it was made from.
    EXPECT_EQ(toUtf8(l->getTargetText()), at("a/b/c/new.txt"));
}

TEST_F(FsNode, CreateIfAbsentMakesOnlyWhereTheNameIsFree) {
    writeFile(at("file"), "kept");
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(at("dir").c_str(), at("dirlink").c_str()), 0);
    struct {
        const char* name;
        eNodeType type;
        bool made;
        eNodeType found;  // when not made
    } cases[] = {
        {"new/with/parents", NT_DIRECTORY, true, NT_UNKNOWN},
        {"dir/newfile", NT_FILE, true, NT_UNKNOWN},
        {"dir", NT_DIRECTORY, false, NT_DIRECTORY},
        {"file", NT_DIRECTORY, false, NT_FILE},
        {"dir", NT_FILE, false, NT_DIRECTORY},
        {"dirlink", NT_DIRECTORY, false, NT_LINK},  // the link itself, not followed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eNodeType found = NT_UNKNOWN;
        // n is non-null only when something was made; otherwise found holds the kind already at
        // the name, which is read only in that case.
        auto n = fs().createIfAbsent(*path(at(c.name)), c.type, found);
        ASSERT_EQ(bool(n), c.made);
        if (c.made) {
            EXPECT_EQ(n->getType(), c.type);
            EXPECT_EQ(toUtf8(n->getFullName()), at(c.name));
            // lstat confirms the kind on disk: S_IFDIR for a directory, S_IFREG for a file.
            EXPECT_EQ(lstatOf(at(c.name)).st_mode & S_IFMT, c.type == NT_DIRECTORY ? S_IFDIR : S_IFREG);
        } else {
            EXPECT_EQ(found, c.found);
        }
    }
    // The case that asked for a directory where "file" stands left that file's content untouched.
    EXPECT_EQ(readFile(at("file")), "kept");
    // A file on the way up fails with the text of the plain create.
    eNodeType found = NT_UNKNOWN;
    try {
        // A regular file on the way up makes createIfAbsent throw the plain create's error (mkdir
        // on that file, "File exists") instead of giving null.
        fs().createIfAbsent(*path(at("file/x")), NT_DIRECTORY, found);
        ADD_FAILURE() << "no exception";
    } catch (const ESyException& e) {
        EXPECT_EQ(toUtf8(e.getText()), "mkdir(" + at("file") + "): File exists");
    }
    // Only files and directories can be made this way; NT_LINK throws.
    EXPECT_THROW(fs().createIfAbsent(*path(at("ln2")), NT_LINK, found), ESyException);
}

TEST_F(FsNode, ChildrenByGlobInNameOrder) {
    for (const char* n : {"b.TXT", "a.txt", "c.log", ".hidden.txt", "B2.txt"}) writeFile(at(n), "");
    auto names = [&](const char* glob, bool cs) {
        std::vector<std::string> out;
        // Collects the names getChildren yields for the glob, in iteration order; cs chooses
        // case-sensitive matching.
        for (auto it = fs().getDirectory(*path(dir))->getChildren(fromUtf8(glob), cs); !it->isDone(); it->next())
            out.push_back(toUtf8(it->get()->getName()));
        return out;
    };
    // The names come in byte order, so ".hidden.txt" and "B2.txt" come before "a.txt". A leading
    // dot is matched by "*", and "b.TXT" matches only when case is ignored.
    EXPECT_EQ(names("*.txt", true), (std::vector<std::string>{".hidden.txt", "B2.txt", "a.txt"}));
    EXPECT_EQ(names("*.txt", false), (std::vector<std::string>{".hidden.txt", "B2.txt", "a.txt", "b.TXT"}));
    EXPECT_EQ(names("[ab]*", true), (std::vector<std::string>{"a.txt", "b.TXT"}));
    EXPECT_TRUE(names("*.none", true).empty());
    // "?" is one character of a UTF-8 name; case folds beyond ASCII; a name that is no
    // UTF-8 still matches byte by byte.
    writeFile(at("\xc3\xa9.log"), "");
    writeFile(at("\xff.log"), "");
    // One "?" covers the two-byte UTF-8 character and also the single byte that is no UTF-8, so
    // all three names match.
    EXPECT_EQ(names("?.log", true), (std::vector<std::string>{"c.log", "\xc3\xa9.log", "\xff.log"}));
    EXPECT_TRUE(names("??.log", true).empty());
    // Case-insensitive matching folds the non-ASCII character too, so a pattern that differs from
    // the name only in case still finds it.
    EXPECT_EQ(names("\xc3\x89.LOG", false), (std::vector<std::string>{"\xc3\xa9.log"}));
    EXPECT_EQ(names("[\xc3\xa9" "c].log", true), (std::vector<std::string>{"c.log", "\xc3\xa9.log"}));
    // "[!c]" negates the class, and the non-UTF-8 byte is matched as one character.
    EXPECT_EQ(names("[!c].log", true), (std::vector<std::string>{"\xc3\xa9.log", "\xff.log"}));
    // The range is tested on the first character case-sensitively, so "B2.txt", ".hidden.txt" and
    // the non-ASCII names are left out.
    EXPECT_EQ(names("[a-z]*", true), (std::vector<std::string>{"a.txt", "b.TXT", "c.log"}));
}

TEST_F(FsNode, SizesAndTotalSizeDoNotFollowLinks) {
    writeFile(at("big"), std::string(3 * 1024 * 1024, 'x'));
    ASSERT_EQ(::mkdir(at("t").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("t/sub").c_str(), 0755), 0);
    writeFile(at("t/one"), std::string(1000, 'a'));
    writeFile(at("t/sub/two"), std::string(24, 'b'));
    ASSERT_EQ(::symlink(at("big").c_str(), at("t/ln").c_str()), 0);
    // 3 * 1024 * 1024 bytes makes the conversions exact: 3145728 bytes is 3072 kilobytes of 1024
    // bytes, and 3 megabytes.
    auto size = fs().getNode(*path(at("big")))->getSize();
    EXPECT_EQ(size->bytes(), 3u * 1024 * 1024);
    EXPECT_DOUBLE_EQ(size->kilobytes(), 3072.0);
    EXPECT_DOUBLE_EQ(size->megabytes(), 3.0);
    // The total counts the link itself, whose size is the length of its target text, not the 3 MiB
    // file it points at: 1000 + 24 + at("big").size().
    EXPECT_EQ(fs().getDirectory(*path(at("t")))->getTotalSize()->bytes(), 1000u + 24u + at("big").size());
}

TEST_F(FsNode, TimeStampsRoundTrip) {
    writeFile(at("f"), "x");
    auto n = fs().getNode(*path(at("f")));
    auto t = n->getTimeStamps();
    EXPECT_GT(t->get(ISyTimeStamps::CREATION), 0);
    t->set(ISyTimeStamps::MODIFICATION, 1000000000);
    t->set(ISyTimeStamps::ACCESS, 1100000000);
    // setTimeStamps writes the changed set back to the file; a fresh read and an lstat both see
    // the new seconds.
    n->setTimeStamps(*t);
    auto back = n->getTimeStamps();
    EXPECT_EQ(back->get(ISyTimeStamps::MODIFICATION), 1000000000);
    EXPECT_EQ(back->get(ISyTimeStamps::ACCESS), 1100000000);
    EXPECT_EQ(lstatOf(at("f")).st_mtim.tv_sec, 1000000000);
    EXPECT_FALSE(back->toText(ISyTimeStamps::MODIFICATION).empty());
}

TEST_F(FsNode, RemoveTakesTheTreeButNeverFollowsLinksOutOfIt) {
    ASSERT_EQ(::mkdir(at("outside").c_str(), 0755), 0);
    writeFile(at("outside/keep"), "precious");
    ASSERT_EQ(::mkdir(at("tree").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("tree/sub").c_str(), 0755), 0);
    writeFile(at("tree/sub/f"), "x");
    ASSERT_EQ(::symlink(at("outside").c_str(), at("tree/sub/link-to-dir").c_str()), 0);
    ASSERT_EQ(::symlink(at("outside/keep").c_str(), at("tree/link-to-file").c_str()), 0);
    // Removal descends into tree but deletes links as links, so "outside" and its file survive.
    fs().getNode(*path(at("tree")))->remove();
    EXPECT_FALSE(existsNoFollow(at("tree")));
    EXPECT_EQ(readFile(at("outside/keep")), "precious");

    // A link itself is removed as a link.
    ASSERT_EQ(::symlink(at("outside").c_str(), at("ln").c_str()), 0);
    // Removing a link to a directory takes only the link; the directory's listing is unchanged.
    fs().getNode(*path(at("ln")))->remove();
    EXPECT_FALSE(existsNoFollow(at("ln")));
    EXPECT_EQ(listDir(at("outside")), std::vector<std::string>{"keep"});
}

TEST_F(FsNode, MoveRenamesAndFollowsTheNode) {
    writeFile(at("a"), "data");
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    auto n = fs().getNode(*path(at("a")));
    n->move(*path(at("b")));
    EXPECT_EQ(readFile(at("b")), "data");
    // The node object follows the move, so its full name becomes the new path.
    EXPECT_EQ(toUtf8(n->getFullName()), at("b"));
    // When the destination is an existing directory, the node goes into it under its own name,
    // giving d/b.
    n->move(*path(at("d")));  // onto a directory: into it
    EXPECT_EQ(readFile(at("d/b")), "data");
    // Moving a directory beneath itself throws.
    EXPECT_THROW(fs().getNode(*path(at("d")))->move(*path(at("d/b/x"))), ESyException);
}

TEST_F(FsNode, MoveAcrossFileSystemsCopiesVerifiesAndRemoves) {
    // /dev/shm is a tmpfs on any usual Linux; without it there is nothing to cross.
    struct stat a {}, b {};
    // The test needs the fixture directory and /dev/shm on different devices; it is skipped when
    // /dev/shm is missing or st_dev matches.
    if (::stat("/dev/shm", &b) != 0 || ::stat(dir.c_str(), &a) != 0 || a.st_dev == b.st_dev) GTEST_SKIP() << "no second file system";
    // mkdtemp replaces the six X's in place with a unique suffix.
    char tmpl[] = "/dev/shm/kestrum-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string other = tmpl;
    ASSERT_EQ(::mkdir(at("src").c_str(), 0750), 0);
    // The mode 0640 and the relative link are checked on the far side, showing that the copy keeps
    // mode bits and copies links as links.
    writeFile(at("src/f"), "payload", 0640);
    ASSERT_EQ(::symlink("f", at("src/l").c_str()), 0);
    fs().getNode(*path(at("src")))->move(*path(other + "/dst"));
    EXPECT_FALSE(existsNoFollow(at("src")));
    EXPECT_EQ(readFile(other + "/dst/f"), "payload");
    EXPECT_EQ(lstatOf(other + "/dst/f").st_mode & 07777, 0640u);
    EXPECT_TRUE(S_ISLNK(lstatOf(other + "/dst/l").st_mode));
    // Removes the temporary directory left on the other file system.
    fs().getNode(*path(other))->remove();
}
