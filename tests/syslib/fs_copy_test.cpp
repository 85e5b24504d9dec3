// Copies: each flag, what is kept, links, progress, and failures that leave nothing half.
#include "fs_fixture.h"

#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "host/gui.h"
#include "support/sy_expect.h"
#include "syslib/syscalls.h"

using namespace fstest;
using quillon::toUtf8;

namespace {

// One object serves as both the GUI and its own progress sink, recording what a copy reports:
// total holds begin's unit count, done and bytes sum every advance, ended counts end calls and
// last keeps the latest current name. Every other callback does nothing.
class RecordingGui : public IGui, public IProgress {
public:
    void errorOutput(const iastring&) override {}
    void statusDisplay(const iastring&) override {}
    IProgress& progress() override { return *this; }
    void begin(const iastring&, eUnit, std::uint64_t u, std::uint64_t) override { total = u; }
    bool advance(std::uint64_t u, std::uint64_t b) override {
        done += u;
        bytes += b;
        // advance answers true every time, whatever the counts.
        return true;
    }
    void current(const iastring& name) override { last = toUtf8(name); }
    void end() override { ++ended; }
    void showAs(const iastring&, const iastring&) override {}
    void tally(eTally) override {}
    bool wanted() const override { return true; }
    std::uint64_t total = 0, done = 0, bytes = 0;
    int ended = 0;
    std::string last;
};

void setMtime(const std::string& p, time_t t) {
    // Access and modification times are both set to t in whole seconds; AT_SYMLINK_NOFOLLOW sets a
    // link's own times rather than its target's.
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

}  // namespace

class FsCopy : public FsTest {
protected:
    // Returns what the node's copy returns; in these tests that is true only where a busy target
    // was staged for a later replacement.
    bool copy(const std::string& src, const std::string& dst, unsigned mode, IGui* gui = nullptr) {
        return fs().getNode(*path(src))->copy(*path(dst), mode, gui);
    }
};

TEST_F(FsCopy, MissingAndExistingDecidePerFile) {
    struct Case {
        unsigned mode;
        bool dstExists;
        const char* expect;
    } cases[] = {
        {CM_MISSING, false, "new"},      {CM_MISSING, true, "old"},  {CM_EXISTING, false, "<none>"},
        {CM_EXISTING, true, "new"},      {CM_MISSING | CM_EXISTING, true, "new"},
        {0, true, "new"},  // no flag: both
    };
    writeFile(at("src"), "new");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " exists " << c.dstExists);
        ::unlink(at("dst").c_str());
        // dst was unlinked just before, so it exists only where the case asks for it.
        if (c.dstExists) writeFile(at("dst"), "old");
        EXPECT_FALSE(copy(at("src"), at("dst"), c.mode));
        // existsNoFollow tells an absent dst apart, so readFile is only called on a file that is
        // there.
        EXPECT_EQ(existsNoFollow(at("dst")) ? readFile(at("dst")) : "<none>", c.expect);
    }
}

// CM_TIMESTAMP replaces only a strictly older target, so equal times keep it. With CM_VERSION the
// embedded versions decide: major 0x20000 beats 0x10000 whatever the minor 9, and a source without
// a version counts as newer. With both flags, equal versions keep the target though the source's
// time is newer; only when neither file has a version do times decide.
TEST_F(FsCopy, TimestampAndVersionOnlyReplaceOlderFiles) {
    struct Case {
        const char* what;
        unsigned mode;
        time_t srcTime, dstTime;
        std::string src, dst;
        bool replaced;
    } cases[] = {
        {"newer time", CM_EXISTING | CM_TIMESTAMP, 2000, 1000, "s", "d", true},
        {"older time", CM_EXISTING | CM_TIMESTAMP, 1000, 2000, "s", "d", false},
        {"same time", CM_EXISTING | CM_TIMESTAMP, 1000, 1000, "s", "d", false},
        {"newer major", CM_EXISTING | CM_VERSION, 1000, 2000, peWithVersion(0x20000, 0), peWithVersion(0x10000, 9), true},
        {"newer minor", CM_EXISTING | CM_VERSION, 1000, 2000, peWithVersion(1, 5), peWithVersion(1, 4), true},
        {"same version", CM_EXISTING | CM_VERSION, 2000, 1000, peWithVersion(1, 4), peWithVersion(1, 4), false},
        {"no version counts as newer", CM_EXISTING | CM_VERSION, 1000, 2000, "plain", peWithVersion(1, 4), true},
        {"versions win over times", CM_EXISTING | CM_TIMESTAMP | CM_VERSION, 2000, 1000, peWithVersion(1, 4), peWithVersion(1, 4), false},
        {"times when no versions", CM_EXISTING | CM_TIMESTAMP | CM_VERSION, 2000, 1000, "a", "b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(at("src"), c.src);
        // The "#old" tail makes dst's bytes and size differ from src's while the version read from
        // it stays the same, so "same version" keeps dst for its version and not for its content.
        writeFile(at("dst"), c.dst + "#old");  // trailing bytes: still the same version
        setMtime(at("src"), c.srcTime);
        setMtime(at("dst"), c.dstTime);
        copy(at("src"), at("dst"), c.mode);
        // A replaced dst holds exactly the source's bytes.
        EXPECT_EQ(readFile(at("dst")) == c.src, c.replaced);
    }
}

// Size and modification time equal: up to date, even where the contents' versions differ,
// since neither file is read. Any difference in either lets the usual rules decide.
TEST_F(FsCopy, SameSizeAndTimeIsUpToDateUnread) {
    // Equal sizes let the first case differ from the source only in content, which a size-and-time
    // match must not read.
    const std::string newer = peWithVersion(2, 0), older = peWithVersion(1, 0);
    ASSERT_EQ(newer.size(), older.size());
    struct {
        const char* what;
        std::string dst;
        long dstTime;
        bool replaced;
    } cases[] = {
        {"same size and time", older, 1000, false},
        {"same size, older time", older, 900, true},
        {"same time, other size", older + "#", 1000, true},  // the newer version decides
    };
    // In the last case the extra "#" byte breaks the size match, so the versions are compared and
    // 2.0 replaces 1.0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(at("src"), newer);
        writeFile(at("dst"), c.dst);
        setMtime(at("src"), 1000);
        setMtime(at("dst"), c.dstTime);
        // CM_WITHREBOOT changes nothing here, since no rename is refused.
        copy(at("src"), at("dst"), CM_MISSING | CM_EXISTING | CM_TIMESTAMP | CM_VERSION | CM_WITHREBOOT);
        EXPECT_EQ(readFile(at("dst")) == newer, c.replaced);
    }
}

TEST_F(FsCopy, TreeKeepsModeOwnerTimesAclsAndLinks) {
    ASSERT_EQ(::mkdir(at("s").c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(at("s/sub").c_str(), 0700), 0);
    writeFile(at("s/sub/f"), "data", 0604);
    // Owners and groups are set to ids other than the creator's, so the copy has ownership to
    // reproduce.
    ASSERT_EQ(::chown(at("s/sub/f").c_str(), 1501, 1600), 0);
    ASSERT_EQ(::chown(at("s/sub").c_str(), 1502, 1601), 0);
    ASSERT_EQ(::symlink("sub/f", at("s/rel-link").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere", at("s/broken-link").c_str()), 0);
    // setfacl gives the file a named-user entry and sub a default entry, made by a tool other than
    // the library, which the copy has to carry over.
    ASSERT_EQ(std::system(("setfacl -m u:1502:rw " + at("s/sub/f") + " && setfacl -d -m g:1601:rx " + at("s/sub")).c_str()), 0);
    setMtime(at("s/sub/f"), 1234567890);
    setMtime(at("s/sub"), 1234500000);

    RecordingGui gui;
    EXPECT_FALSE(copy(at("s"), at("d"), CM_MISSING | CM_EXISTING, &gui));
    EXPECT_EQ(readFile(at("d/sub/f")), "data");
    auto f = lstatOf(at("d/sub/f"));
    EXPECT_EQ(f.st_uid, 1501u);
    EXPECT_EQ(f.st_gid, 1600u);
    EXPECT_EQ(f.st_mtim.tv_sec, 1234567890);
    auto sub = lstatOf(at("d/sub"));
    // sub's restrictive 0700 is kept on the copy, as is d's 0750 below.
    EXPECT_EQ(sub.st_mode & 07777, 0700u);
    EXPECT_EQ(sub.st_uid, 1502u);
    EXPECT_EQ(sub.st_mtim.tv_sec, 1234500000);
    EXPECT_EQ(lstatOf(at("d")).st_mode & 07777, 0750u);
    EXPECT_EQ(aclText(at("d/sub/f")), aclText(at("s/sub/f")));
    EXPECT_NE(aclText(at("d/sub/f")).find("user:1502:rw-"), std::string::npos);
    EXPECT_EQ(aclText(at("d/sub"), true), aclText(at("s/sub"), true));
    EXPECT_TRUE(S_ISLNK(lstatOf(at("d/rel-link")).st_mode));
    // The buffer is zeroed and readlink adds no terminator, so the 8-byte target reads back as a C
    // string.
    char buf[64] = {};
    ASSERT_GT(::readlink(at("d/broken-link").c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/nowhere");
    // one file and two links, known before the copy began; names are the destination's
    EXPECT_EQ(gui.total, 3u);
    // total and done are 3, one file and two links; bytes is 4, the length of "data"; end is
    // called once for the whole tree.
    EXPECT_EQ(gui.done, 3u);
    EXPECT_EQ(gui.bytes, 4u);
    EXPECT_EQ(gui.ended, 1);
    // rfind from position 0 is a prefix test: the last name reported lies under d.
    EXPECT_EQ(gui.last.rfind(at("d") + "/", 0), 0u) << gui.last;
    // nothing but the copies: no temporary files left over
    EXPECT_EQ(listDir(at("d")), (std::vector<std::string>{"broken-link", "rel-link", "sub"}));
    EXPECT_EQ(listDir(at("d/sub")), std::vector<std::string>{"f"});
}

// A file copied onto an existing directory lands inside it as d/f; the later directory copy with
// CM_MISSING adds d/new but leaves d/f at "x", though s/f says "changed".
TEST_F(FsCopy, FileOntoDirectoryGoesIntoIt_DirectoryMerges) {
    writeFile(at("f"), "x");
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    copy(at("f"), at("d"), CM_MISSING);
    EXPECT_EQ(readFile(at("d/f")), "x");

    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    writeFile(at("s/new"), "n");
    writeFile(at("s/f"), "changed");
    copy(at("s"), at("d"), CM_MISSING);  // only what is missing
    EXPECT_EQ(readFile(at("d/new")), "n");
    EXPECT_EQ(readFile(at("d/f")), "x");
}

TEST_F(FsCopy, NonRecursiveCopiesOnlyTheDirectorysOwnEntries) {
    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("s/sub").c_str(), 0755), 0);
    writeFile(at("s/top"), "t");
    writeFile(at("s/sub/deep"), "d");
    // With CM_NONRECURSIVE, sub is not made in d at all, not even empty.
    copy(at("s"), at("d"), CM_MISSING | CM_EXISTING | CM_NONRECURSIVE);
    EXPECT_EQ(listDir(at("d")), std::vector<std::string>{"top"});
}

TEST_F(FsCopy, IntoItselfOrOntoItselfIsRefused) {
    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    writeFile(at("s/f"), "x");
    // The destination lies inside the source, so the copy is refused before anything is made.
    EXPECT_THROW(copy(at("s"), at("s/inner"), CM_MISSING), ESyException);
    EXPECT_FALSE(existsNoFollow(at("s/inner")));
    // A hard link is the same file under another name, so copying s/f onto it counts as copying
    // onto itself.
    ASSERT_EQ(::link(at("s/f").c_str(), at("hard").c_str()), 0);
    EXPECT_THROW(copy(at("s/f"), at("hard"), CM_EXISTING), ESyException);
    EXPECT_EQ(readFile(at("s/f")), "x");
}

TEST_F(FsCopy, ReadFailureLeavesNoPartialDestination) {
    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    writeFile(at("s/a"), "first");
    writeFile(at("s/b"), std::string(300000, 'b'));
    writeFile(at("d-existing"), "old content");
    // reads is static so the lambdas below can count through it without capturing anything.
    static int reads;
    reads = 0;
    syslib::sys::CSyscallGuard fault;
    // copy_file_range answering EXDEV makes the copy fall back to read and write, where the
    // counted read fault can strike.
    fault->copyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return errno = EXDEV, -1; };
    fault->read = [](int fd, void* b, size_t n) -> ssize_t {
        if (++reads > 2) return errno = EIO, -1;  // "a" reads to its end, "b" fails
        return ::read(fd, b, n);
    };
    try {
        copy(at("s"), at("d"), CM_MISSING);
        FAIL() << "no exception";
    } catch (const ESyException& e) {
        // The error keeps the OS's errno, and its text holds the failing call's name directly
        // before the source path.
        EXPECT_EQ(e.error(), EIO);
        EXPECT_NE(std::string(e.what()).find("read(" + at("s/"), 0), std::string::npos) << e.what();
    }
    auto left = listDir(at("d"));
    // a was finished before b failed, so it may stay or go, but no part of b ever remains.
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"a"}) << ::testing::PrintToString(left);

    // Replacing an existing file: the old content survives the failure.
    reads = 0;
    // Every read now fails, even the first.
    fault->read = [](int, void*, size_t) -> ssize_t { return errno = EIO, -1; };
    EXPECT_THROW(copy(at("s/b"), at("d-existing"), CM_EXISTING), ESyException);
    EXPECT_EQ(readFile(at("d-existing")), "old content");
    // The directory holds exactly what it held before, so the replacement's temporary was removed.
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"d", "d-existing", "s"}));
}

TEST_F(FsCopy, FullDiskIsReportedWithTheTemporaryGone) {
    writeFile(at("src"), "payload");
    syslib::sys::CSyscallGuard fault;
    // ENOSPC from copy_file_range is reported as it is rather than leading to another way of
    // copying.
    fault->copyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return errno = ENOSPC, -1; };
    try {
        copy(at("src"), at("dst"), CM_MISSING);
        FAIL() << "no exception";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), ENOSPC);
    }
    // Only src remains: neither dst nor its temporary.
    EXPECT_EQ(listDir(dir), std::vector<std::string>{"src"});
}

// Only renames onto this path fail, as for a busy or immutable destination.
std::string g_busy;
// g_busy is a global because busyRename is a plain function; the string is compared by content
// with the target name, and any other rename goes to the real call.
int busyRename(int od, const char* o, int nd, const char* n) {
    if (g_busy == n) return errno = EBUSY, -1;
    return syslib::sys::systemCalls().renameat(od, o, nd, n);
}

TEST_F(FsCopy, BusyDestinationIsStagedWithReboot) {
    writeFile(at("src"), "new");
    writeFile(at("dst"), "in use");
    g_busy = at("dst");
    // The guard is held in an optional so that reset() can end the faults partway through the
    // test.
    auto fault = std::make_optional<syslib::sys::CSyscallGuard>();
    (*fault)->renameat = busyRename;
    // Without the flag a busy destination is a failure, and nothing is left behind.
    EXPECT_THROW(copy(at("src"), at("dst"), CM_EXISTING), ESyException);
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"dst", "src"}));

    // Staged once under a fixed name beside the target, and listed under the system root.
    const std::string staged = at(".dst.kestrum-pending"), list = root + "/var/lib/kestrum/pending";
    // Copying twice shows that the second staging writes over the same staged file and still
    // leaves a single list entry.
    for (const char* content : {"newer", "newest"}) {
        SCOPED_TRACE(content);
        writeFile(at("src"), content);
        // With CM_WITHREBOOT a refused rename is no failure: copy returns true and dst keeps its
        // old content.
        EXPECT_TRUE(copy(at("src"), at("dst"), CM_EXISTING | CM_WITHREBOOT));
        EXPECT_EQ(readFile(at("dst")), "in use");
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{".dst.kestrum-pending", "dst", "src"}));
        auto pending = fs().getPendingReplacements();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(toUtf8(pending[0].target), at("dst"));
        EXPECT_EQ(toUtf8(pending[0].staged), staged);
        EXPECT_EQ(readFile(staged), content);
        // Each list line holds the staged name, a tab and the target.
        EXPECT_NE(readFile(list).find(staged + "\t" + at("dst") + "\n"), std::string::npos) << readFile(list);
    }
    // While the rename is still refused the entry stays PENDING, its problem carries the OS's text
    // for EBUSY, and it stays listed.
    auto tried = fs().completePendingReplacements();
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].state, CSyPendingReplacement::PENDING);
    EXPECT_NE(toUtf8(tried[0].problem).find("Device or resource busy"), std::string::npos) << toUtf8(tried[0].problem);
    EXPECT_EQ(fs().getPendingReplacements().size(), 1u);

    // With the faults gone the rename goes through: the staged file takes dst's place, and both it
    // and the list disappear.
    fault.reset();
    tried = fs().completePendingReplacements();
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].state, CSyPendingReplacement::DONE);
    EXPECT_EQ(readFile(at("dst")), "newest");
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"dst", "src"}));
    EXPECT_TRUE(fs().getPendingReplacements().empty());
    EXPECT_FALSE(existsNoFollow(list));
}

TEST_F(FsCopy, PendingReplacementsThatNoLongerApply) {
    struct {
        const char* what;
        bool copiedAgain;  // else the staged file is removed
        CSyPendingReplacement::State state;
    } cases[] = {
        // A later copy that could replace the target makes the staged content stale.
        {"replaced meanwhile", true, CSyPendingReplacement::DONE},
        {"staged file removed", false, CSyPendingReplacement::GONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(at("src"), "staged");
        writeFile(at("dst"), "old");
        g_busy = at("dst");
        auto fault = std::make_optional<syslib::sys::CSyscallGuard>();
        (*fault)->renameat = busyRename;
        // The target is busy only for this copy, which stages src as ".dst.kestrum-pending".
        EXPECT_TRUE(copy(at("src"), at("dst"), CM_EXISTING | CM_WITHREBOOT));
        fault.reset();
        writeFile(at("src"), "later");
        // A later plain copy replaces dst and leaves nothing pending, so completing has no work;
        // removing the staged file instead ends in GONE with the OS's text for ENOENT and dst
        // unchanged.
        if (c.copiedAgain) EXPECT_FALSE(copy(at("src"), at("dst"), CM_EXISTING));
        else ::unlink(at(".dst.kestrum-pending").c_str());
        auto tried = fs().completePendingReplacements();
        if (c.state == CSyPendingReplacement::DONE) {
            EXPECT_TRUE(tried.empty()) << "nothing was left to do";
            EXPECT_EQ(readFile(at("dst")), "later");
        } else {
            ASSERT_EQ(tried.size(), 1u);
            EXPECT_EQ(tried[0].state, c.state);
            EXPECT_NE(toUtf8(tried[0].problem).find("No such file or directory"), std::string::npos);
            EXPECT_EQ(readFile(at("dst")), "old");
        }
        EXPECT_TRUE(fs().getPendingReplacements().empty());
        EXPECT_FALSE(existsNoFollow(at(".dst.kestrum-pending")));
    }
}

TEST_F(FsCopy, PendingListKeepsAnyPathAndRefusesWhatItCannotRead) {
    // The target's name holds a tab and a newline, the characters that split the list's fields and
    // lines, yet the entry reads back as this exact path.
    const std::string odd = at("tab\tand\nbreak"), list = root + "/var/lib/kestrum/pending";
    writeFile(at("src"), "new");
    writeFile(odd, "old");
    g_busy = odd;
    auto fault = std::make_optional<syslib::sys::CSyscallGuard>();
    (*fault)->renameat = busyRename;
    EXPECT_TRUE(copy(at("src"), odd, CM_EXISTING | CM_WITHREBOOT));
    fault.reset();
    auto pending = fs().getPendingReplacements();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(toUtf8(pending[0].target), odd);

    const std::string kept = readFile(list);
    // Three broken lines are tried: one without a tab, one with a backslash sequence, and one with
    // an empty first field; each must be refused.
    for (const char* bad : {"no tab here\n", "/a\\x\t/b\n", "\t/b\n"}) {
        SCOPED_TRACE(bad);
        writeFile(list, kept + bad);
        try {
            fs().completePendingReplacements();
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), ESyException::INVALID_ARGUMENT);
            // The appended line lands as the third line of the list, and the error must point
            // there.
            EXPECT_NE(std::string(e.what()).find(list + " line 3"), std::string::npos) << e.what();
        }
        // The valid entry for odd is not applied either: a list with any bad line is refused as a
        // whole.
        EXPECT_EQ(readFile(odd), "old") << "nothing is done from a list that cannot be read";
    }
}

// New files of a staged tree are written unnamed and linked in when complete; where the
// file system or the rights do not allow that, the copy takes the named way and ends the same.
TEST_F(FsCopy, UnnamedFilesFallBackToNamedCopies) {
    using Open = int (*)(int, const char*, int, mode_t);
    using Link = int (*)(int, const char*, int, const char*, int);
    // Captureless lambdas convert to the plain function pointer types the cases hold.
    const Open plainOpen = [](int d, const char* p, int f, mode_t m) { return ::openat(d, p, f, m); };
    // O_TMPFILE is tested with ==, since it contains O_DIRECTORY's bits and a plain directory open
    // must not match it.
    struct Case {
        const char* what;
        Open open;
        Link link;
    } cases[] = {
        {"no O_TMPFILE",
         [](int d, const char* p, int f, mode_t m) { return (f & O_TMPFILE) == O_TMPFILE ? (errno = EOPNOTSUPP, -1) : ::openat(d, p, f, m); },
         ::linkat},
        {"no AT_EMPTY_PATH", plainOpen,
         [](int d, const char* p, int nd, const char* np, int f) { return (f & AT_EMPTY_PATH) ? (errno = ENOENT, -1) : ::linkat(d, p, nd, np, f); }},
        {"no link at all", plainOpen, [](int, const char*, int, const char*, int) { return errno = ENOENT, -1; }},
    };
    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    writeFile(at("s/a"), "first", 0640);
    writeFile(at("s/b"), "second", 0604);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The inner scope ends the guard before the checks, so they run on real calls.
            syslib::sys::CSyscallGuard fault;
            fault->openat = c.open;
            fault->linkat = c.link;
            copy(at("s"), at("d"), CM_MISSING | CM_STAGED);
        }
        EXPECT_EQ(listDir(at("d")), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(readFile(at("d/a")), "first");
        EXPECT_EQ(readFile(at("d/b")), "second");
        // b's 0604 is kept on the named way as well.
        EXPECT_EQ(lstatOf(at("d/b")).st_mode & 07777, 0604u);
        // d is removed between cases, so each copy starts with no destination.
        ASSERT_EQ(std::system(("rm -rf " + at("d")).c_str()), 0);
    }
}

// A name near NAME_MAX still leaves room for the temporary name beside it.
TEST_F(FsCopy, LongNamesAreCopiedAndReplaced) {
    // 250 bytes is close to NAME_MAX of 255, leaving little room for a temporary name; "single-"
    // plus name.substr(7) is again 250 bytes.
    const std::string name(250, 'n');
    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    writeFile(at("s/" + name), "new");
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(at("d/" + name), "old");
    copy(at("s"), at("d"), CM_EXISTING);
    EXPECT_EQ(readFile(at("d/" + name)), "new");
    copy(at("s/" + name), at("single-" + name.substr(7)), CM_MISSING);
    EXPECT_EQ(readFile(at("single-" + name.substr(7))), "new");
    // Only the name itself remains in d, with no temporary beside it.
    EXPECT_EQ(listDir(at("d")), std::vector<std::string>{name});
}

// A staged copy builds a new tree under a hidden name beside the destination and renames
// it into place; whatever fails, no half tree and no hidden one is left.
TEST_F(FsCopy, StagedCopyLeavesNoHalfTree) {
    using Rename2 = int (*)(int, const char*, int, const char*, unsigned);
    // A read failure half-way and EEXIST from renameat2 must fail with their errno and leave
    // nothing behind; EINVAL, as where RENAME_NOREPLACE is unknown, still ends in a complete copy.
    struct Case {
        const char* what;
        bool failRead;   // the second file's data cannot be read
        Rename2 rename;  // null: the system's
        int error;       // 0: the copy succeeds
    } cases[] = {
        {"read fails half-way", true, nullptr, EIO},
        {"destination made meanwhile", false, [](int, const char*, int, const char*, unsigned) { return errno = EEXIST, -1; }, EEXIST},
        {"no RENAME_NOREPLACE here", false, [](int, const char*, int, const char*, unsigned) { return errno = EINVAL, -1; }, 0},
        {"complete", false, nullptr, 0},
    };
    ASSERT_EQ(::mkdir(at("s").c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(at("s/sub").c_str(), 0755), 0);
    writeFile(at("s/a"), "first");
    writeFile(at("s/sub/b"), "second", 0600);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // static so that the capture-free read lambda can count; it is reset for each case.
        static int reads;
        reads = 0;
        {
            syslib::sys::CSyscallGuard fault;
            if (c.failRead) {
                fault->copyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return errno = EXDEV, -1; };
                fault->read = [](int fd, void* b, size_t n) -> ssize_t {
                    if (++reads > 2) return errno = EIO, -1;  // "a" to its end, then "b" fails
                    // The real read is reached through systemCalls() rather than the overridden
                    // table.
                    return syslib::sys::systemCalls().read(fd, b, n);
                };
            }
            if (c.rename) fault->renameat2 = c.rename;
            if (c.error)
                testing_support::expectSyError(ESyException::OS_ERROR, c.error, [&] { copy(at("s"), at("d"), CM_MISSING | CM_STAGED); });
            else
                EXPECT_FALSE(copy(at("s"), at("d"), CM_MISSING | CM_STAGED));
        }
        if (c.error) {
            // Only s is left: neither d nor a hidden staging tree.
            EXPECT_EQ(listDir(dir), std::vector<std::string>{"s"});
            continue;
        }
        EXPECT_EQ(listDir(dir), (std::vector<std::string>{"d", "s"}));
        EXPECT_EQ(readFile(at("d/sub/b")), "second");
        // The renamed tree carries s's 0750.
        EXPECT_EQ(lstatOf(at("d")).st_mode & 07777, 0750u);
        ASSERT_EQ(std::system(("rm -rf " + at("d")).c_str()), 0);
    }
}

// An existing destination is merged into as without the flag; a file is copied as ever.
TEST_F(FsCopy, StagedCopyOfExistingDestinationMerges) {
    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    writeFile(at("s/new"), "n");
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    writeFile(at("d/kept"), "k");
    copy(at("s"), at("d"), CM_MISSING | CM_STAGED);
    // The existing d is merged into rather than replaced, and copying a single file with CM_STAGED
    // leaves no hidden name beside it.
    EXPECT_EQ(listDir(at("d")), (std::vector<std::string>{"kept", "new"}));
    copy(at("s/new"), at("single"), CM_MISSING | CM_STAGED);
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"d", "s", "single"}));
}

namespace {

// What a copy did, in order: 'w' data written, 'f' a flush (fdatasync, syncfs), 'p' a
// rename or link to a name without a leading dot (temporaries all have one).
std::string g_events;

// A relative name is joined to the directory the descriptor points at, read from /proc/self/fd;
// the name counts as visible when no component of the full path starts with a dot. If readlink
// fails, the prefix is empty.
bool visible(int dir, const char* name) {
    std::string full = name;
    if (dir != AT_FDCWD && full[0] != '/') {
        char buf[4096];
        ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), buf, sizeof buf);
        full = std::string(buf, n > 0 ? std::size_t(n) : 0) + "/" + full;
    }
    return full.find("/.") == std::string::npos;
}

void recordFlushesAndPublishes(syslib::sys::CSyscalls& c) {
    using syslib::sys::systemCalls;
    // Each wrapper records its event and then forwards to the real call through the comma
    // operator, returning that call's result.
    c.write = [](int fd, const void* b, size_t n) { return g_events += 'w', systemCalls().write(fd, b, n); };
    c.copyFileRange = [](int in, off_t* io, int out, off_t* oo, size_t n, unsigned f) {
        return g_events += 'w', systemCalls().copyFileRange(in, io, out, oo, n, f);
    };
    c.fdatasync = [](int fd) { return g_events += 'f', systemCalls().fdatasync(fd); };
    c.syncfs = [](int fd) { return g_events += 'f', systemCalls().syncfs(fd); };
    // renameat, renameat2 and linkat record 'p' only where the target name is visible, so moves
    // between hidden names leave no mark.
    c.renameat = [](int od, const char* op, int nd, const char* np) {
        if (visible(nd, np)) g_events += 'p';
        return systemCalls().renameat(od, op, nd, np);
    };
    c.renameat2 = [](int od, const char* op, int nd, const char* np, unsigned f) {
        if (visible(nd, np)) g_events += 'p';
        return systemCalls().renameat2(od, op, nd, np, f);
    };
    c.linkat = [](int od, const char* op, int nd, const char* np, int f) {
        if (visible(nd, np)) g_events += 'p';
        return systemCalls().linkat(od, op, nd, np, f);
    };
}

}  // namespace

// Every name a copy, a version or a revert makes visible shows data already on the disk:
// no rename or link to a visible name while written data waits for a flush.
TEST_F(FsCopy, DataReachesTheDiskBeforeItsNameIsVisible) {
    // The cases share one tree and run in order, so the revert finds the version of d saved by the
    // case before it.
    struct Case {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"new files", [&] { copy(at("s"), at("fresh"), CM_MISSING | CM_EXISTING); }},
        {"files replaced", [&] { copy(at("s"), at("d"), CM_MISSING | CM_EXISTING); }},
        {"a staged tree", [&] { copy(at("s"), at("staged"), CM_MISSING | CM_STAGED); }},
        {"a version of a file", [&] { fs().getNode(*path(at("d/a")))->saveVersion(true); }},
        {"a version of a tree", [&] { fs().getNode(*path(at("d")))->saveVersion(true); }},
        {"a revert of a tree", [&] { fs().getNode(*path(at("d")))->revertToVersion(1); }},
    };
    ASSERT_EQ(::mkdir(at("s").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    for (const char* n : {"a", "b", "c"}) {
        writeFile(at("s/") + n, std::string("new ") + n);
        writeFile(at("d/") + n, std::string("old ") + n);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_events.clear();
        {
            syslib::sys::CSyscallGuard record;
            recordFlushesAndPublishes(*record);
            c.act();
        }
        // Without a publish, the order check below would pass on nothing.
        EXPECT_NE(g_events.find('p'), std::string::npos) << "nothing was published";
        bool unflushed = false;
        for (char e : g_events) {
            if (e == 'p') {
                EXPECT_FALSE(unflushed) << g_events;
            }
            // unflushed is set by 'w', cleared by 'f' and kept by anything else, so "wfp" passes
            // while "wpf" fails at its 'p'.
            unflushed = e == 'w' || (unflushed && e != 'f');
        }
    }
}
