// Temporaries after a kill: a writer killed mid-way leaves its temporary, the next writer
// of the same target removes it; a live writer's temporary, and other targets', stay.
#include "fs_fixture.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "syslib/atomicfile.h"
#include "syslib/syscalls.h"

using namespace fstest;
using syslib::sys::CSyscalls;

namespace {

// Nodes below `dir` named like a temporary of ours.
std::vector<std::string> temporaries(const std::string& dir) {
    static const std::regex kTemp(R"(\..*\.(tmp|new|stage|revert|old)-[0-9a-z]{8})");
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (std::regex_match(e.path().filename().string(), kTemp)) out.push_back(e.path().string());
    return out;
}

// Runs `act` in a child whose `inject`ed call kills it on the spot, as kill -9 would.
void killedDuring(void (*inject)(CSyscalls&), const std::function<void()>& act) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        syslib::sys::CSyscallGuard fault;
        inject(*fault);
        try {
            act();
        } catch (...) {
        }
        ::_exit(0);  // not reached when the kill came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed mid-way";
}

void dieOnData(CSyscalls& c) {
    c.copyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return ::raise(SIGKILL); };
    c.write = [](int, const void*, size_t) -> ssize_t { return ::raise(SIGKILL); };
}
void dieOnSyncfs(CSyscalls& c) { c.syncfs = [](int) { return ::raise(SIGKILL); }; }
void dieOnFsync(CSyscalls& c) { c.fsync = [](int) { return ::raise(SIGKILL); }; }

}  // namespace

class FsTemporaries : public FsTest {
protected:
    bool copy(const std::string& src, const std::string& dst, unsigned mode) {
        return fs().getNode(*path(src))->copy(*path(dst), mode, nullptr);
    }
    void makeSource() {
        std::filesystem::create_directories(at("src/sub"));
        writeFile(at("src/a"), "new a");
        writeFile(at("src/sub/b"), "new b");
    }
};

// Each writer killed in the middle leaves its temporary; running it again removes it and
// does the whole work.
TEST_F(FsTemporaries, AKilledWritersTemporaryGoesWithTheNextRun) {
    struct Case {
        const char* what;
        void (*inject)(CSyscalls&);
        std::function<void()> act;
        std::string dir;    // where the temporary is left
        std::string check;  // a file that holds the new content afterwards
        std::string content;
    } cases[] = {
        {"copy onto an existing tree", dieOnData, [&] { copy(at("src"), at("dst"), CM_MISSING | CM_EXISTING); }, at("dst"),
         at("dst/a"), "new a"},
        {"staged copy to a new target", dieOnSyncfs,
         [&] { copy(at("src"), at("fresh"), CM_MISSING | CM_EXISTING | CM_STAGED); }, dir, at("fresh/sub/b"), "new b"},
        {"replacement of a file", dieOnFsync, [&] { syslib::replaceFile(at("dst/a"), "replaced"); }, at("dst"), at("dst/a"),
         "replaced"},
        {"revert of a tree", dieOnSyncfs, [&] { fs().getNode(*path(at("dst")))->revertToVersion(1); }, dir, at("dst/a"),
         "new a"},
    };
    makeSource();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(at("dst"));
        std::filesystem::remove_all(at("dst.~1~"));
        std::filesystem::create_directories(at("dst/sub"));
        writeFile(at("dst/a"), "old a");
        writeFile(at("dst/sub/b"), "old b");
        std::filesystem::copy(at("src"), at("dst.~1~"), std::filesystem::copy_options::recursive);
        killedDuring(c.inject, c.act);
        EXPECT_EQ(temporaries(c.dir).size(), 1u) << "nothing left to clean up: the kill came too late";
        c.act();
        EXPECT_EQ(temporaries(c.dir), std::vector<std::string>{});
        EXPECT_EQ(readFile(c.check), c.content);
    }
}

// Beside a copy's target: a stale temporary of one of its files goes; one a live writer
// holds, one of another target and a name that only looks alike stay.
TEST_F(FsTemporaries, OnlyStaleTemporariesOfTheSameTargetGo) {
    makeSource();
    std::filesystem::create_directories(at("dst"));
    writeFile(at("dst/a"), "old a");
    const char* stale = ".a.tmp-0stale00";
    const char* held = ".a.tmp-0held000";
    const char* other = ".zz.tmp-0other00";
    const char* alike = ".a.tmp-short";
    for (const char* n : {stale, held, other, alike}) writeFile(at("dst/") + n, "left");
    int live = ::open(at(std::string("dst/") + held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    copy(at("src"), at("dst"), CM_MISSING | CM_EXISTING);
    EXPECT_EQ(listDir(at("dst")), (std::vector<std::string>{".a.tmp-0held000", ".a.tmp-short", ".zz.tmp-0other00", "a", "sub"}));
    EXPECT_EQ(readFile(at("dst/a")), "new a");

    // The writer is gone now: the next copy takes its temporary too.
    ::close(live);
    copy(at("src"), at("dst"), CM_MISSING | CM_EXISTING);
    EXPECT_EQ(listDir(at("dst")), (std::vector<std::string>{".a.tmp-short", ".zz.tmp-0other00", "a", "sub"}));
}

// Two replacements of one file at once: the second leaves the first's temporary alone,
// and both complete.
TEST_F(FsTemporaries, ALiveReplacementKeepsItsTemporary) {
    writeFile(at("f"), "old");
    syslib::CFileReplacement first(at("f"));
    first.write("first");
    syslib::replaceFile(at("f"), "second");
    EXPECT_EQ(temporaries(dir).size(), 1u);
    first.commit();
    EXPECT_EQ(readFile(at("f")), "first");
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}
