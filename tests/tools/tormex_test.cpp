// The archive tool, driven with the command lines the archive class builds.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/tempdir.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// The tool is always run from the build tree by its absolute path.
const char* const kTormex = KESTRUM_BUILD_DIR "/bin/tormex";
// Every entry gets this modification time, so an extracted file with a different mtime was touched
// by the run.
constexpr time_t kMtime = 1000000000;

// ---- archives, written with libarchive -------------------------------------------------

struct Item {
    std::string path;
    std::string data;
    // An AE_IF* file type: a regular file, a directory or a symbolic link.
    unsigned type = AE_IFREG;
    mode_t perm = 0644;
    std::string symlink;   // target of a symbolic link
    std::string hardlink;  // target of a hard link
    // Written as both the owner and the group of the entry.
    la_int64_t uid = 0;
};

Item directory(std::string path, mode_t perm = 0755) { return {path, "", AE_IFDIR, perm}; }
Item softLink(std::string path, std::string to) { return {path, "", AE_IFLNK, 0777, to}; }
// A hard link is a regular-file entry with a link target and no data.
Item hardLink(std::string path, std::string to) { return {path, "", AE_IFREG, 0644, "", to}; }

// Pairs a libarchive format setter with an optional compression filter. suffix names the written
// file.
struct Format {
    const char* name;
    const char* suffix;
    int (*format)(archive*);
    int (*filter)(archive*);  // nullptr: none
};

// gtest calls this to print a Format parameter, so failures show its name instead of raw bytes.
void PrintTo(const Format& f, std::ostream* os) { *os << f.name; }

const Format kTar{"tar", ".tar", archive_write_set_format_pax_restricted, nullptr};
const Format kTarGz{"tar_gz", ".tar.gz", archive_write_set_format_pax_restricted, archive_write_add_filter_gzip};

// False when this libarchive cannot write the format or filter by itself.
bool writeArchive(const std::string& file, const Format& f, const std::vector<Item>& items) {
    // The format and filter are set before the archive is opened. If either is refused, nothing is
    // written and the result is false.
    archive* a = archive_write_new();
    bool supported = f.format(a) == ARCHIVE_OK && (!f.filter || f.filter(a) == ARCHIVE_OK);
    if (supported) {
        EXPECT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK) << archive_error_string(a);
        for (const auto& it : items) {
            archive_entry* e = archive_entry_new();
            archive_entry_set_pathname_utf8(e, it.path.c_str());
            archive_entry_set_filetype(e, it.type);
            archive_entry_set_perm(e, it.perm);
            // Every entry gets the fixed time, the uid as both owner and group, and a size taken
            // from its data.
            archive_entry_set_mtime(e, kMtime, 0);
            archive_entry_set_uid(e, it.uid);
            archive_entry_set_gid(e, it.uid);
            if (!it.symlink.empty()) archive_entry_set_symlink(e, it.symlink.c_str());
            if (!it.hardlink.empty()) archive_entry_set_hardlink(e, it.hardlink.c_str());
            archive_entry_set_size(e, la_int64_t(it.data.size()));
            EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK) << it.path << ": " << archive_error_string(a);
            // Data is written only for entries that carry some, since directories and links have
            // size 0.
            if (!it.data.empty()) {
                EXPECT_EQ(archive_write_data(a, it.data.data(), it.data.size()), la_ssize_t(it.data.size()));
            }
            archive_entry_free(e);
        }
        // Errors while writing are gtest failures. The return value only reports whether the
        // format is supported.
        EXPECT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
    }
    archive_write_free(a);
    return supported;
}

// A xorshift generator with a fixed seed gives the same bytes on every run. Those bytes hardly
// compress, so a .tgz of 400000 of them is large enough to cut inside the entry.
std::string randomBytes(std::size_t n) {
    std::string s(n, '\0');
    unsigned x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    return s;
}

// ---- running the tool ------------------------------------------------------------------

// The module splits its command line at the argument separator.
std::vector<std::string> split(const std::string& commandLine, char sep = '@') {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t at; (at = commandLine.find(sep, start)) != std::string::npos; start = at + 1)
        args.push_back(commandLine.substr(start, at - start));
    args.push_back(commandLine.substr(start));
    return args;
}

struct Outcome {
    int status = -1;
    std::string out, err;
    // Only lines ended by '\n' are returned. A trailing piece without one is dropped.
    std::vector<std::string> lines() const {
        std::vector<std::string> v;
        std::size_t start = 0;
        for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            v.push_back(out.substr(start, nl - start));
        return v;
    }
};

struct RunOptions {
    // A vector replaces the whole environment through execve.
    std::optional<std::vector<std::string>> env;  // nullopt: ours
    bool stderrOnTerminal = false;
    // This is applied as both the soft and the hard RLIMIT_FSIZE in the child.
    rlim_t fileSizeLimit = RLIM_INFINITY;
};

class TormexTest : public testing::Test {
protected:
    // Runs tormex in dir with args; stdout and stderr are kept apart.
    Outcome tormex(const std::vector<std::string>& args, const RunOptions& ro = {}) {
        const std::string outFile = io / "out", errFile = io / "err";
        // argv[0] is the tool's path, followed by the arguments, then the null pointer that execv
        // needs.
        std::vector<char*> argv{const_cast<char*>(kTormex)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        if (ro.env) {
            for (const auto& e : *ro.env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
        }
        int master = -1, slave = -1;
        // The pseudo-terminal is opened before fork, so the child can use the slave as stderr and
        // the parent can read the master.
        if (ro.stderrOnTerminal && openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return {};
        }
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ro.stderrOnTerminal ? slave : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Any failure to set up the child's descriptors or working directory exits with 126,
            // and a failed exec exits with 127. Either way the test sees an unexpected status.
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
            rlimit limit{ro.fileSizeLimit, ro.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN);  // so a write past the limit fails with EFBIG
            if (ro.env) execve(kTormex, argv.data(), envp.data());
            else execv(kTormex, argv.data());
            _exit(127);
        }
        Outcome r;
        // The parent closes its copy of the slave, so the read on the master ends once the child's
        // end is closed. Reading before waitpid keeps the child from blocking on a full terminal
        // buffer.
        if (ro.stderrOnTerminal) {
            close(slave);
            char buf[4096];
            for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) r.err.append(buf, std::size_t(n));
            close(master);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        // A child ended by a signal gives status -1.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = readFile(outFile);
        if (!ro.stderrOnTerminal) r.err = readFile(errFile);
        return r;
    }

    std::string at(const std::string& rel) const { return dir / rel; }

    TempDir dir;  // the working directory of every run
    TempDir io;   // captured output, kept out of dir's listings
};

// Gives the relative names of everything below root, such as "sub" and "sub/f". Directory symlinks
// are listed but not entered.
std::set<std::string> tree(const std::string& root) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(e.path(), root).string());
    return names;
}

// Uses lstat, so a symbolic link reports its own mode and type, not its target's.
struct stat lstatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// ---- command line ----------------------------------------------------------------------

TEST_F(TormexTest, UsageErrorsAndHelp) {
    // The cases cover a missing -x, -f without an argument, an empty archive list, -R without a
    // value, with an empty value or given twice, and unknown options. Each must exit 2 with a hint
    // and an empty stdout.
    struct {
        const char* commandLine;
        const char* stderrPart;
    } cases[] = {
        {"", "-x is required"},
        {"-vgf@a.tar,@-R@out", "-x is required"},
        {"-xvgf", "option -f needs an argument"},
        {"-xvgf@,@-R@out", "no archive given"},
        {"-xvgf@a.tar,@-R", "option -R needs an argument"},
        {"-xvgf@a.tar,@-R@", "-R needs a directory"},
        {"-xvgf@a.tar,@-R@out@-R@other", "-R given twice"},
        {"-xvqf@a.tar,@-R@out", "unknown option -q"},
        {"-xvgf@a.tar,@-R@out@--bogus=1", "unknown option --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // An empty command line runs the tool with no arguments, whereas split would return one
        // empty argument.
        Outcome r = tormex(*c.commandLine ? split(c.commandLine) : std::vector<std::string>{});
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.stderrPart));
        EXPECT_THAT(r.err, HasSubstr("Try 'tormex --help'"));
        EXPECT_EQ(r.out, "");
    }
    // This runs after all the cases, and none may have created the target out.
    EXPECT_FALSE(fs::exists(at("out"))) << "a usage error touches nothing";

    Outcome help = tormex({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("usage: tormex -x[v][g]f ARCHIVE"));
    EXPECT_THAT(help.out, HasSubstr("4 entry refused"));
}

// ---- formats ---------------------------------------------------------------------------

class TormexFormat : public TormexTest, public testing::WithParamInterface<Format> {};

TEST_P(TormexFormat, ExtractsFilesModesTimesAndLinks) {
    const Format& f = GetParam();
    const std::string name = std::string("a") + f.suffix;
    if (!writeArchive(at(name), f,
                      {directory("d", 0750), {"d/a.txt", "alpha", AE_IFREG, 0640}, {"b.sh", "beta", AE_IFREG, 0755},
                       softLink("l", "b.sh")}))
        GTEST_SKIP() << "libarchive cannot write " << f.name << " here";

    // The comma after the name makes the archive argument a list of archives.
    Outcome r = tormex(split("-xvgf@" + name + ",@-R@out"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.lines(), ElementsAre("x d/a.txt", "x b.sh", "x l")) << "directories are not listed";
    EXPECT_EQ(readFile(at("out/d/a.txt")), "alpha");
    EXPECT_EQ(readFile(at("out/b.sh")), "beta");
    // Only the permission bits are compared, so the file type bits do not matter.
    EXPECT_EQ(lstatOf(at("out/d/a.txt")).st_mode & 07777, 0640u);
    EXPECT_EQ(lstatOf(at("out/b.sh")).st_mode & 07777, 0755u);
    EXPECT_EQ(lstatOf(at("out/d")).st_mode & 07777, 0750u);
    EXPECT_EQ(lstatOf(at("out/b.sh")).st_mtime, kMtime);
    EXPECT_EQ(fs::read_symlink(at("out/l")), "b.sh");
}

// Each Format becomes one instance named by its name. A format the local libarchive cannot write
// skips its instance.
INSTANTIATE_TEST_SUITE_P(
    Formats, TormexFormat,
    testing::Values(kTar, kTarGz, Format{"gnutar", ".tar", archive_write_set_format_gnutar, nullptr},
                    Format{"tar_bz2", ".tar.bz2", archive_write_set_format_pax_restricted, archive_write_add_filter_bzip2},
                    Format{"tar_xz", ".tar.xz", archive_write_set_format_pax_restricted, archive_write_add_filter_xz},
                    Format{"tar_zst", ".tar.zst", archive_write_set_format_pax_restricted, archive_write_add_filter_zstd},
                    Format{"zip", ".zip", archive_write_set_format_zip, nullptr},
                    Format{"cpio", ".cpio", archive_write_set_format_cpio_newc, nullptr},
                    Format{"7z", ".7z", archive_write_set_format_7zip, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the command lines the archive class builds ----------------------------------------

TEST_F(TormexTest, CommandLinesOfTheArchiveClass) {
    // d/a.txt and b.sh with mode 0755 let member selection, patterns and time handling be seen
    // separately.
    ASSERT_TRUE(writeArchive(at("a.tgz"), kTarGz,
                             {directory("d"), {"d/a.txt", "alpha"}, {"b.sh", "beta", AE_IFREG, 0755}, softLink("l", "b.sh")}));
    ASSERT_TRUE(writeArchive(at("b2.tar"), kTar, {{"b.sh", "gamma"}, {"e.txt", "epsilon"}}));
    const std::vector<std::string> all{"x d/a.txt", "x b.sh", "x l"};
    // An empty bContent means b.sh must not exist. touched means b.sh's mtime must differ from
    // kMtime, as -m and --touch demand. With "a.tgz,b2.tar" the archives are read in order, so
    // b.sh from b2.tar ("gamma") replaces the first one.
    struct {
        std::string commandLine, target;
        std::vector<std::string> lines;
        std::string bContent;  // of b.sh, when extracted
        bool touched = false;  // modification times left at now
    } cases[] = {
        {"-xvgf@a.tgz,@-R@out", "out", all, "beta"},
        {"-xvgf@a.tgz@-R@out", "out", all, "beta"},  // old archive type: no ","
        {"-xvgf@a.tgz,b2.tar@-R@out", "out", {"x d/a.txt", "x b.sh", "x l", "x b.sh", "x e.txt"}, "gamma"},
        {"-xvgf@a.tgz,@-R@out@d", "out", {"x d/a.txt"}, ""},
        {"-xvgf@a.tgz,@-R@out@d/a.txt,l", "out", {"x d/a.txt", "x l"}, ""},
        {"-xvgf@a.tgz,@-R@out@*.sh", "out", {"x b.sh"}, "beta"},
        {"-xvgf@a.tgz,@-R@out/new/deeper", "out/new/deeper", all, "beta"},
        {"-xgf@a.tgz,@-R@out", "out", {}, "beta"},
        {"-xvgf@a.tgz,@-R@out@-m", "out", all, "beta", true},
        {"-xvgf@a.tgz,@-R@out@b.sh@--touch", "out", {"x b.sh"}, "beta", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // Each case starts from no target, so only this run's files are seen.
        fs::remove_all(at("out"));
        Outcome r = tormex(split(c.commandLine));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.lines(), ElementsAreArray(c.lines));
        const std::string target = at(c.target);
        EXPECT_EQ(fs::exists(target + "/b.sh"), !c.bContent.empty());
        if (!c.bContent.empty()) {
            EXPECT_EQ(readFile(target + "/b.sh"), c.bContent);
            EXPECT_EQ(lstatOf(target + "/b.sh").st_mtime != kMtime, c.touched);
        }
        // d/a.txt must exist exactly when the listing is empty (the run without v) or starts with
        // it.
        EXPECT_EQ(fs::exists(target + "/d/a.txt"), c.lines.empty() || c.lines.front() == "x d/a.txt");
    }
}

TEST_F(TormexTest, MemberMissingFromEveryArchiveFails) {
    ASSERT_TRUE(writeArchive(at("a.tar"), kTar, {{"x.txt", "x"}}));
    ASSERT_TRUE(writeArchive(at("b.tar"), kTar, {{"y.txt", "y"}}));
    // y.txt is found in b.tar, but nosuch* matches nothing in either archive.
    Outcome r = tormex(split("-xvgf@a.tar,b.tar@-R@out@y.txt,nosuch*"));
    // A name missing from every archive gives status 6, while the entries that match are still
    // extracted.
    EXPECT_EQ(r.status, 6);
    EXPECT_THAT(r.lines(), ElementsAre("x y.txt"));
    EXPECT_THAT(r.err, HasSubstr("tormex: nosuch*: not found in archive"));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("y.txt")));
}

// ---- hostile archives ------------------------------------------------------------------

TEST_F(TormexTest, EntriesLeavingTheTargetAreRefusedAndTheRestExtracted) {
    fs::create_directory(at("outside"));
    writeFile(at("outside/sentinel"), "keep");
    const std::string outside = at("outside");
    struct {
        const char* what;
        std::vector<Item> items;
        std::string named;  // as stderr names the refused entry
    } cases[] = {
        {"dot-dot", {{"../outside/evil", "x"}}, "../outside/evil"},
        {"absolute", {{outside + "/evil", "x"}}, outside + "/evil"},
        {"file through a symlink", {softLink("lnk", outside), {"lnk/evil", "x"}}, "lnk/evil"},
        {"through a relative symlink", {softLink("lnk", "../outside"), {"lnk/evil", "x"}}, "lnk/evil"},
        {"directory swapped for a symlink", {directory("d"), softLink("d", outside), {"d/evil", "x"}}, "d/evil"},
        {"hard link to an absolute path", {hardLink("hl", outside + "/sentinel")}, "hl"},
        {"hard link with dot-dot", {hardLink("hl", "../outside/sentinel")}, "hl"},
        {"hard link through a symlink", {softLink("lnk", outside), hardLink("hl", "lnk/sentinel")}, "hl"},
        {"line break forging an x line", {{"a\nx ../outside/evil", "x"}}, "a\\nx ../outside/evil"},
    };
    // Taken by non-const reference so each case can append the entry "ok". That entry must be
    // extracted despite the refusal, which gives status 4.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(at("t"));
        c.items.push_back({"ok", "fine"});
        ASSERT_TRUE(writeArchive(at("evil.tar"), kTar, c.items));
        Outcome r = tormex(split("-xvgf@evil.tar,@-R@t"));
        EXPECT_EQ(r.status, 4);
        EXPECT_THAT(r.err, HasSubstr("tormex: evil.tar: " + c.named + ": refused: "));
        EXPECT_EQ(r.lines().back(), "x ok") << "the other entries are still extracted";
        EXPECT_EQ(readFile(at("t/ok")), "fine");
        // outside keeps only sentinel, with its content and a link count of 1, so nothing was
        // written there and no hard link was made to it.
        EXPECT_EQ(tree(outside), std::set<std::string>{"sentinel"});
        EXPECT_EQ(readFile(outside + "/sentinel"), "keep");
        EXPECT_EQ(lstatOf(outside + "/sentinel").st_nlink, 1u);
        // No listed name holds "..". The forged line break is shown as an escaped \n in stderr,
        // not as a new listing line.
        for (const auto& line : r.lines()) EXPECT_EQ(line.find(".."), std::string::npos) << line;
    }
}

TEST_F(TormexTest, LinkPlantedByOneArchiveIsNotFollowedByTheNext) {
    fs::create_directory(at("outside"));
    ASSERT_TRUE(writeArchive(at("first.tar"), kTar, {softLink("lnk", at("outside"))}));
    // The second archive first writes through lnk, then replaces lnk by a regular file.
    ASSERT_TRUE(writeArchive(at("second.tar"), kTar, {{"lnk/evil", "x"}, {"lnk", "now a file"}}));

    // Listing both archives in one run extracts them in sequence into the same target.
    Outcome both = tormex(split("-xvgf@first.tar,second.tar@-R@t"));
    EXPECT_EQ(both.status, 4);
    EXPECT_THAT(both.err, HasSubstr("second.tar: lnk/evil: refused: "));
    EXPECT_TRUE(fs::is_empty(at("outside")));
    EXPECT_EQ(readFile(at("t/lnk")), "now a file") << "the link is replaced, not written through";

    // Here the link is left in the target by a separate run and is still not followed.
    fs::remove_all(at("t"));
    EXPECT_EQ(tormex(split("-xvgf@first.tar,@-R@t")).status, 0);
    Outcome second = tormex(split("-xvgf@second.tar,@-R@t"));
    EXPECT_EQ(second.status, 4);
    EXPECT_TRUE(fs::is_empty(at("outside")));
}

TEST_F(TormexTest, OwnersAndSetuidBitsOnlyWhenAsked) {
    // Files can only be given another owner when the tests run as root.
    if (geteuid() != 0) GTEST_SKIP() << "restoring owners needs root";
    // Both entries are setuid with mode 04755. mine belongs to uid 0, and theirs to uid 4321.
    ASSERT_TRUE(writeArchive(at("s.tar"), kTar,
                             {{"mine", "x", AE_IFREG, 04755, "", "", 0}, {"theirs", "x", AE_IFREG, 04755, "", "", 4321}}));
    struct {
        const char* commandLine;
        uid_t theirsUid;
        mode_t theirsMode;
    } cases[] = {
        {"-xvgf@s.tar,@-R@t", 0, 0755},  // setuid for an owner the file did not get: dropped
        {"-xvgf@s.tar,@-R@t@--same-owner", 4321, 04755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        fs::remove_all(at("t"));
        Outcome r = tormex(split(c.commandLine));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lstatOf(at("t/mine")).st_mode & 07777, 04755u);
        EXPECT_EQ(lstatOf(at("t/theirs")).st_uid, c.theirsUid);
        EXPECT_EQ(lstatOf(at("t/theirs")).st_mode & 07777, c.theirsMode);
    }
}

// ---- bad archives and failed writes ----------------------------------------------------

TEST_F(TormexTest, UnreadableArchivesFailAndLeaveNoPartialFile) {
    // Cutting the compressed archive in half leaves the entry "big" incomplete.
    ASSERT_TRUE(writeArchive(at("big.tgz"), kTarGz, {{"big", randomBytes(400000)}}));
    const std::string big = readFile(at("big.tgz"));
    writeFile(at("trunc.tgz"), big.substr(0, big.size() / 2));
    writeFile(at("empty.tar"), "");
    writeFile(at("junk.tar"), "this is plain text, not an archive\n");
    ASSERT_TRUE(writeArchive(at("two.tar"), kTar, {{"first", "1"}, {"second", "2"}}));
    std::string two = readFile(at("two.tar"));
    // The first entry takes one 512-byte header and one 512-byte data block for "1", so the second
    // header starts at 1024. Offset 150 lies in that header's checksum field, which starts at
    // offset 148.
    two[1024 + 150] ^= 0x11;  // second header's checksum
    writeFile(at("damaged.tar"), two);
    fs::create_directory(at("adir"));
    // Each case must end with status 3. damaged.tar still extracts its first entry before the bad
    // header stops it, and adir names a directory instead of an archive file.
    struct {
        const char* archive;
        std::vector<std::string> lines;
        std::vector<const char*> stderrParts;
    } cases[] = {
        {"missing.tar", {}, {"tormex: missing.tar: Failed to open", "No such file or directory"}},
        {"empty.tar", {}, {"tormex: empty.tar: empty file, not an archive"}},
        {"junk.tar", {}, {"tormex: junk.tar: Unrecognized archive format"}},
        {"trunc.tgz", {}, {"tormex: trunc.tgz: big: ", "truncated"}},
        {"damaged.tar", {"x first"}, {"tormex: damaged.tar: "}},
        {"adir", {}, {"tormex: adir: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::remove_all(at("t"));
        Outcome r = tormex(split(std::string("-xvgf@") + c.archive + ",@-R@t"));
        EXPECT_EQ(r.status, 3);
        EXPECT_THAT(r.lines(), ElementsAreArray(c.lines));
        for (const char* part : c.stderrParts) EXPECT_THAT(r.err, HasSubstr(part));
        // Neither a partly written big nor the entry after the damaged header may exist.
        EXPECT_FALSE(fs::exists(at("t/big"))) << "no half-written file";
        EXPECT_FALSE(fs::exists(at("t/second")));
    }
}

TEST_F(TormexTest, BrokenEntryKeepsTheFileItWasToReplace) {
    ASSERT_TRUE(writeArchive(at("big.tgz"), kTarGz, {{"big", randomBytes(400000)}}));
    const std::string big = readFile(at("big.tgz"));
    writeFile(at("trunc.tgz"), big.substr(0, big.size() / 2));
    fs::create_directory(at("t"));
    writeFile(at("t/big"), "the old version");

    Outcome r = tormex(split("-xvgf@trunc.tgz,@-R@t"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(readFile(at("t/big")), "the old version");
    // Whatever the broken entry was written into is gone, and the old file stays unchanged.
    EXPECT_EQ(tree(at("t")), std::set<std::string>{"big"}) << "no temporary file left behind";
}

// A directory entry where a file of its name stands refuses the entry and keeps the file,
// its content and its mode; what lies below it in the archive cannot be written then.
TEST_F(TormexTest, ADirectoryEntryNeverEmptiesAFileInItsWay) {
    // The directory entry "app/" has a trailing slash, while t/app is a regular file with mode
    // 0640.
    ASSERT_TRUE(writeArchive(at("d.tar"), kTar, {directory("app/"), {"app/f", "inside"}, {"other", "o"}}));
    fs::create_directory(at("t"));
    writeFile(at("t/app"), "user data");
    ASSERT_EQ(::chmod(at("t/app").c_str(), 0640), 0);

    Outcome r = tormex(split("-xvgf@d.tar,@-R@t"));
    // Only a nonzero status is required. The checks after it are about the file that stood in the
    // way.
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("app/: refused: a file of that name is in the way of the directory"));
    EXPECT_EQ(readFile(at("t/app")), "user data");
    EXPECT_EQ(lstatOf(at("t/app")).st_mode & 07777, 0640u);
}

TEST_F(TormexTest, WriteFailuresEndTheRun) {
    ASSERT_TRUE(writeArchive(at("a.tar"), kTar, {{"small", "s"}, {"big", randomBytes(200000)}, {"after", "a"}}));
    writeFile(at("plainfile"), "not a directory");

    // The target lies below a regular file, so it cannot be created: status 5, and nothing is
    // listed.
    Outcome target = tormex(split("-xvgf@a.tar,@-R@plainfile/t"));
    EXPECT_EQ(target.status, 5);
    EXPECT_THAT(target.err, HasSubstr("tormex: plainfile/t: cannot create target directory: "));
    EXPECT_EQ(target.out, "");

    // A 64 KiB limit lets "small" through, but the 200000 bytes of "big" pass it. With SIGXFSZ
    // ignored, that write fails with EFBIG, "File too large", and "after" is never reached.
    Outcome full = tormex(split("-xvgf@a.tar,@-R@t"), {.fileSizeLimit = 64 * 1024});
    EXPECT_EQ(full.status, 5);
    EXPECT_THAT(full.err, HasSubstr("tormex: a.tar: big: "));
    EXPECT_THAT(full.err, HasSubstr("File too large"));
    EXPECT_THAT(full.lines(), ElementsAre("x small"));
    EXPECT_EQ(tree(at("t")), std::set<std::string>{"small"}) << "the broken file is removed, the run ends there";
}

// ---- names and progress ----------------------------------------------------------------

TEST_F(TormexTest, Utf8NamesSurviveACleanEnvironment) {
    // The name holds non-ASCII bytes, so it only survives if the tool does not depend on a locale.
    const std::string name = "gr\xc3\xbc\xc3\x9f" "e.txt";
    // Zip format is set first, then the hdrcharset option, so names are stored as UTF-8.
    auto utf8Zip = [](archive* a) {
        int r = archive_write_set_format_zip(a);
        return r == ARCHIVE_OK ? archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") : r;
    };
    ASSERT_TRUE(writeArchive(at("u.zip"), Format{"zip", ".zip", utf8Zip, nullptr}, {{name, "hi"}}));
    // The environment holds only PATH, with no LANG or LC_* variables, so the tool starts in the C
    // locale.
    Outcome r = tormex(split("-xvgf@u.zip,@-R@t"), {.env = std::vector<std::string>{"PATH=/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.lines(), ElementsAre("x " + name));
    EXPECT_EQ(readFile(at("t/" + name)), "hi");
}

TEST_F(TormexTest, ProgressOnlyOnATerminal) {
    // One entry is 1 MiB, enough to show progress. The expected line names the archive's byte size
    // twice, as done and as total.
    ASSERT_TRUE(writeArchive(at("large.tar"), kTar, {{"one", randomBytes(1 << 20)}, {"two", "2"}}));
    const auto size = std::to_string(fs::file_size(at("large.tar")));

    Outcome piped = tormex(split("-xvgf@large.tar,@-R@t"));
    ASSERT_EQ(piped.status, 0);
    // When stderr is a file, no progress is written at all.
    EXPECT_EQ(piped.err, "");

    // When stderr is a pseudo-terminal, progress appears there, while stdout is still the file
    // with the plain listing.
    Outcome terminal = tormex(split("-xvgf@large.tar,@-R@t2"), {.stderrOnTerminal = true});
    ASSERT_EQ(terminal.status, 0) << terminal.err;
    EXPECT_THAT(terminal.err, HasSubstr("tormex: large.tar: 2 entries, " + size + " of " + size + " bytes (100%)"));
    EXPECT_THAT(terminal.lines(), ElementsAre("x one", "x two")) << "stdout stays the plain listing";
}

}  // namespace
