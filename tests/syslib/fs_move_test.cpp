// A move to another file system is all or nothing: the copy is staged beside the
// destination and renamed into place, and only then is the source removed. The other
// file system is simulated by the seam answering EXDEV to the first rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/sy_expect.h"
#include "syslib/syscalls.h"
#include "syslib/fs_fixture.h"

using namespace fstest;
using syslib::sys::CSyscallGuard;
using syslib::sys::systemCalls;
using testing_support::expectSyError;

namespace {

// Captureless fakes: the table holds plain function pointers.
std::string g_source;  // the rename away from here crosses file systems
int g_error = 0;       // what the faulted call answers

int renameCrossing(int od, const char* op, int nd, const char* np) {
    if (g_source == op) return errno = EXDEV, -1;
    return systemCalls().renameat(od, op, nd, np);
}
ssize_t writeFails(int, const void*, size_t) { return errno = g_error, -1; }
ssize_t rangeFails(int, off_t*, int, off_t*, size_t, unsigned) { return errno = g_error, -1; }
int syncfsFails(int) { return errno = g_error, -1; }
int mkdirFails(int, const char*, mode_t) { return errno = g_error, -1; }
int unlinkSourceFails(int dir, const char* path, int flags) {
    // Removing the source's file fails; the staged copy's clean-up is not asked for here.
    if (std::string(path) == "b") return errno = g_error, -1;
    return systemCalls().unlinkat(dir, path, flags);
}

class FsMove : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        std::filesystem::create_directories(at("src/sub"));
        writeFile(at("src/a"), "alpha");
        writeFile(at("src/sub/b"), "beta");
        std::filesystem::create_directories(at("to"));
        g_source = at("src");
    }
    void move() { fs().getNode(*path(at("src")))->move(*path(at("to/dst"))); }
};

TEST_F(FsMove, AcrossFileSystemsTheWholeTreeArrivesAndTheSourceGoes) {
    CSyscallGuard seam;
    seam->renameat = renameCrossing;
    move();
    EXPECT_EQ(readFile(at("to/dst/a")), "alpha");
    EXPECT_EQ(readFile(at("to/dst/sub/b")), "beta");
    EXPECT_FALSE(existsNoFollow(at("src")));
    EXPECT_EQ(listDir(at("to")), std::vector<std::string>{"dst"}) << "no staged copy is left";
}

// rename() between two names of one file does nothing: the move takes the source's name
// away itself; one name reached two ways stays as it is.
TEST_F(FsMove, OntoAnotherNameOfTheSameFileTheSourceNameGoes) {
    std::filesystem::create_hard_link(at("src/a"), at("to/a"));
    fs().getNode(*path(at("src/a")))->move(*path(at("to/a")));
    EXPECT_FALSE(existsNoFollow(at("src/a")));
    EXPECT_EQ(readFile(at("to/a")), "alpha");
    std::filesystem::create_directory_symlink(at("to"), at("alias"));
    fs().getNode(*path(at("to/a")))->move(*path(at("alias/a")));
    EXPECT_EQ(readFile(at("to/a")), "alpha");
}

// A fault before the rename into place: no destination, no staged copy, the source whole.
TEST_F(FsMove, AFailedCopyLeavesTheSourceWholeAndNothingBehind) {
    struct Case {
        const char* call;
        int error;
    } cases[] = {{"write", EIO}, {"write", ENOSPC}, {"mkdir", EROFS}, {"syncfs", EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + quillon::errnoText(c.error));
        g_error = c.error;
        std::string text;
        {
            CSyscallGuard seam;
            seam->renameat = renameCrossing;
            const std::string call = c.call;
            if (call == "write") seam->write = writeFails, seam->copyFileRange = rangeFails;
            if (call == "mkdir") seam->mkdirat = mkdirFails;
            if (call == "syncfs") seam->syncfs = syncfsFails;
            text = expectSyError(ESyException::OS_ERROR, c.error, [&] { move(); });
        }
        EXPECT_NE(text.find(quillon::errnoText(c.error)), std::string::npos) << text;
        EXPECT_NE(text.find(at("to/")), std::string::npos) << "the error names the path: " << text;
        EXPECT_EQ(listDir(at("to")), std::vector<std::string>{}) << "neither the destination nor a staged copy";
        EXPECT_EQ(readFile(at("src/a")), "alpha");
        EXPECT_EQ(readFile(at("src/sub/b")), "beta");
    }
}

// The copy is in place when the source cannot be removed: both paths are named, with
// the state each is in.
TEST_F(FsMove, AFailedRemovalOfTheSourceNamesBothPaths) {
    g_error = EROFS;
    std::string text;
    {
        CSyscallGuard seam;
        seam->renameat = renameCrossing;
        seam->unlinkat = unlinkSourceFails;
        text = expectSyError(ESyException::OS_ERROR, EROFS, [&] { move(); });
    }
    EXPECT_NE(text.find(at("to/dst") + " holds the whole copy"), std::string::npos) << text;
    EXPECT_NE(text.find(at("src") + " could not be removed"), std::string::npos) << text;
    EXPECT_NE(text.find("unlink(" + at("src/sub/b") + "): " + quillon::errnoText(EROFS)), std::string::npos) << text;
    EXPECT_EQ(readFile(at("to/dst/sub/b")), "beta");
    EXPECT_EQ(readFile(at("src/sub/b")), "beta");
}

}  // namespace
