// Faults injected through the seam table: a failed system call is reported with the call
// and the OS's own text, and leaves the old file as it was with nothing beside it; an
// interrupted call is retried; the guard puts the table back on every exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "host/errtext.h"
#include "host/sy/account.h"
#include "host/sy/filesystem.h"
#include "host/sy/network.h"
#include "host/sy/process.h"
#include "support/sy_expect.h"
#include "support/system_root.h"
#include "support/tempdir.h"
#include "syslib/syscalls.h"

using quillon::fromUtf8;
using syslib::sys::CSyscallGuard;
using syslib::sys::CSyscalls;
using syslib::sys::systemCalls;
using testing_support::CSystemRoot;
using testing_support::expectSyError;

namespace {

// crypt(3), SHA-512, of "s3cret pass".
const char* const kAliceHash =
    "$6$kestrumtestsalt$ontvkkANIRygdd8QrYCQqSD2FARPrjVykYL9SjtX50qKtLi/5/VM1EfNzV89wm9UQKO8Jksjig7O2Z7oFOJX91";

// Compares the whole current table byte for byte with the system table over sizeof(CSyscalls); any
// entry still replaced by a fault makes it false.
bool isSystemTable() { return std::memcmp(&syslib::sys::calls(), &systemCalls(), sizeof(CSyscalls)) == 0; }

// Sorted file names of dir, so two listings compare equal whatever order the directory yields.
// Used to prove that a failed rewrite leaves no temporary or lock file behind.
std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a fresh system root with account, services, exports and login.defs files, plus
// data/src, data/dst and data/share. The factory is made last so it is configured on the finished
// root.
class SyscallFault : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_root.at("data/share"));
        testing_support::writeFile(m_root.at("data/src"), "new content");
        testing_support::writeFile(m_root.at("data/dst"), "old content");
        m_factory = createSyslibFactory(m_root.config("testhost"));
    }

    ISyFileSystem& fs() { return m_factory->getFileSystem(); }
    CIaRef<ISyPath> path(const std::string& p) { return fs().makePath(fromUtf8(p)); }

    CSystemRoot m_root{{"passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1501:100::/home/alice:/bin/sh\n"},
                       {"group", "root:x:0:\nusers:x:100:\nstaff:x:1600:\n"},
                       {"shadow", std::string("root:*:19000:0:99999:7:::\nalice:") + kAliceHash + ":19000:0:99999:7:::\n"},
                       {"gshadow", "root:*::\nusers:*::\nstaff:!::\n"},
                       {"services", "ssh\t\t22/tcp\n"},
                       {"exports", "# site exports\n/srv/old  10.0.0.0/8(ro,async)\n", 0640},
                       {"login.defs", "UID_MIN 2000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 60000\nUSERGROUPS_ENAB no\n"}};
    std::unique_ptr<ISyslibFactory> m_factory;
};

// Nested guards: the inner one restores only what it changed when its scope ends, the outer one's
// read fault stays, and leaving by an exception still restores everything, so the table matches
// the system one after the catch.
TEST_F(SyscallFault, GuardRestoresTheTableOnEveryExit) {
    ASSERT_TRUE(isSystemTable());
    try {
        CSyscallGuard outer;
        // Each fault sets errno and returns -1 in one expression with the comma operator.
        outer->read = [](int, void*, size_t) -> ssize_t { return errno = EIO, -1; };
        {
            CSyscallGuard inner;
            inner->write = [](int, const void*, size_t) -> ssize_t { return errno = EIO, -1; };
        }
        EXPECT_EQ(syslib::sys::calls().write, systemCalls().write) << "the inner guard's entry is back";
        EXPECT_NE(syslib::sys::calls().read, systemCalls().read) << "the outer guard's entry stays";
        throw std::runtime_error("leaving by an exception");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(isSystemTable());
}

// insert reports true only the first time an entry name is added, so interruptOnce answers EINTR
// on the first call of each entry and lets every later call through.
std::set<std::string> g_interrupted;  // entries that answered EINTR once
bool interruptOnce(const char* entry) { return g_interrupted.insert(entry).second; }

TEST_F(SyscallFault, InterruptedCallsAreRetried) {
    // g_interrupted is global and outlives a test, so it is emptied before the guard goes up.
    g_interrupted.clear();
    {
        CSyscallGuard fault;
        // After its one EINTR each fault forwards to systemCalls(), the untouched system entry, so
        // the retry does the real work.
        fault->openat = [](int d, const char* p, int f, mode_t m) {
            return interruptOnce("openat") ? (errno = EINTR, -1) : systemCalls().openat(d, p, f, m);
        };
        fault->write = [](int fd, const void* b, size_t n) -> ssize_t {
            return interruptOnce("write") ? (errno = EINTR, -1) : systemCalls().write(fd, b, n);
        };
        fault->fsync = [](int fd) { return interruptOnce("fsync") ? (errno = EINTR, -1) : systemCalls().fsync(fd); };
        fault->waitpid = [](pid_t pid, int* st, int o) {
            return interruptOnce("waitpid") ? (errno = EINTR, -1) : systemCalls().waitpid(pid, st, o);
        };
        // Appending a services entry goes through openat, write and fsync, and the waited child
        // goes through waitpid. An EINTR that was not retried would surface as an exception here.
        auto entry = m_factory->getNetworkService().createServicesEntry();
        entry->set(u"myapp", u"tcp", 4000);
        entry->addToServices(SY_WRITE_APPEND);
        auto child = m_factory->getProcessService().newChildApplication();
        child->setExecutable(u"/bin/sh");
        child->setArguments(iastringlist{u"-c", u"exit 7"});
        child->start(true);
        EXPECT_EQ(child->returnCode(), 7);
    }
    // Every faulted entry was hit once; a missing name would mean that path never reached the
    // call.
    EXPECT_EQ(g_interrupted, (std::set<std::string>{"fsync", "openat", "waitpid", "write"}));
    // The appended line appears exactly once, so the retried write neither dropped nor duplicated
    // data.
    EXPECT_EQ(m_root.read("services"), "ssh\t\t22/tcp\nmyapp\t4000/tcp\n");
}

// Each way a file is rewritten, failing at one call: the call and the OS's text are in
// the error, the old file is intact and its directory holds nothing new (no temporary
// file, no lock).
TEST_F(SyscallFault, FailedRewritesKeepTheOldFile) {
    // what names the scenario, inject edits the guarded table, act performs the rewrite, file must
    // keep its bytes, error is the expected errno, and call is the text that must name the failing
    // call in the message.
    struct Case {
        const char* what;
        void (*inject)(CSyscalls&);
        std::function<void()> act;
        std::string file;  // the file that must stay as it was
        int error;
        const char* call;
    } cases[] = {
        {"copy over a file, disk full",
         [](CSyscalls& c) { c.copyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return errno = ENOSPC, -1; }; },
         [&] { fs().getNode(*path(m_root.at("data/src")))->copy(*path(m_root.at("data/dst")), CM_EXISTING, nullptr); },
         m_root.at("data/dst"), ENOSPC, "copy_file_range("},
        {"copy over a file, write fails",
         [](CSyscalls& c) {
             // With copy_file_range answering EXDEV the copy goes on with plain writes, where the
             // write fault fires, so the expected error names write( and not copy_file_range(.
             c.copyFileRange = [](int, off_t*, int, off_t*, size_t, unsigned) -> ssize_t { return errno = EXDEV, -1; };
             c.write = [](int, const void*, size_t) -> ssize_t { return errno = EIO, -1; };
         },
         [&] { fs().getNode(*path(m_root.at("data/src")))->copy(*path(m_root.at("data/dst")), CM_EXISTING, nullptr); },
         m_root.at("data/dst"), EIO, "write("},
        {"stream replacing its file, flush fails",
         [](CSyscalls& c) { c.fsync = [](int) { return errno = EIO, -1; }; },
         [&] {
             // FOM_TRUNCATE replaces dst, and close flushes it, so the fsync fault fires at close;
             // dst must still hold its old content and no other file may remain beside it.
             auto s = fs().getFile(*path(m_root.at("data/dst")))->openStream(FOM_TRUNCATE);
             s->putLine(u"replacement");
             s->close();
         },
         m_root.at("data/dst"), EIO, "fsync("},
        {"etc/services entry, disk full",
         [](CSyscalls& c) { c.write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; }; },
         [&] {
             // An append to etc/services must fail with ENOSPC and leave the file as it was.
             auto e = m_factory->getNetworkService().createServicesEntry();
             e->set(u"myapp", u"tcp", 4000);
             e->addToServices(SY_WRITE_APPEND);
         },
         m_root.etc("services"), ENOSPC, "write("},
        {"etc/exports entry, rename fails",
         [](CSyscalls& c) { c.renameat = [](int, const char*, int, const char*) { return errno = EIO, -1; }; },
         [&] { fs().createExport(*path(m_root.at("data/share")), u"share", u"", FSExport::EO_READ); },
         m_root.etc("exports"), EIO, "rename("},
        {"etc/shadow password, rename fails",
         [](CSyscalls& c) { c.renameat = [](int, const char*, int, const char*) { return errno = EIO, -1; }; },
         [&] { m_factory->getAccountService().getUser(u"alice")->setPassword(u"another pass"); },
         m_root.etc("shadow"), EIO, "rename("},
        {"etc/group member, flush fails",
         [](CSyscalls& c) { c.fsync = [](int) { return errno = EIO, -1; }; },
         [&] {
             // Adding alice to staff rewrites etc/group; the fsync fault must abort the rewrite
             // with the old file kept.
             auto& accounts = m_factory->getAccountService();
             accounts.getUser(u"alice")->addMembership(*accounts.getGroup(u"staff"));
         },
         m_root.etc("group"), EIO, "fsync("},
    };
    // For each case: snapshot the file and its directory listing, then inject faults in a guard
    // that ends right after act. The readFile and names checks after it therefore use the real
    // calls. The act must raise OS_ERROR with the errno, and the text must hold both the call and
    // errnoText of that errno.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = testing_support::readFile(c.file);
        const std::string dir = std::filesystem::path(c.file).parent_path().string();
        const auto namesBefore = names(dir);
        std::string text;
        {
            CSyscallGuard fault;
            c.inject(*fault);
            text = expectSyError(ESyException::OS_ERROR, c.error, c.act);
        }
        EXPECT_NE(text.find(c.call), std::string::npos) << text;
        EXPECT_NE(text.find(quillon::errnoText(c.error)), std::string::npos) << text;
        EXPECT_EQ(testing_support::readFile(c.file), before);
        EXPECT_EQ(names(dir), namesBefore);
    }
}

// A program that cannot be started: the failing call and the OS's text, a child in the
// error state, and for an account change the account files as they were.
TEST_F(SyscallFault, FailedStartsAreReported) {
    // error is the expected errno and text the prefix the message must hold, directly followed by
    // the OS's text for that errno.
    struct Case {
        const char* what;
        void (*inject)(CSyscalls&);
        bool inDirectory;  // the child changes its directory: started by fork, not posix_spawn
        bool capture;      // its output is read through a pipe
        int error;
        const char* text;
    } cases[] = {
        {"posix_spawn fails", [](CSyscalls& c) { c.posixSpawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*, char* const*) { return EIO; }; },
         false, false, EIO, "execve(/bin/true): "},
        {"fork fails", [](CSyscalls& c) { c.fork = [] { return errno = EAGAIN, pid_t(-1); }; }, true, false, EAGAIN,
         "fork(/bin/true): "},
        {"no pipe for the output", [](CSyscalls& c) { c.pipe2 = [](int*, int) { return errno = EMFILE, -1; }; }, false, true,
         EMFILE, "pipe2(task input/output): "},
    };
    // One child per case, configured before the guard so that only start meets the fault.
    auto& processes = m_factory->getProcessService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto child = processes.newChildApplication();
        child->setExecutable(u"/bin/true");
        // Only the fork case sets a working directory, which per the inDirectory comment moves the
        // start from posix_spawn to fork, where the fault waits.
        if (c.inDirectory) {
            auto env = processes.newEnvironment();
            env->setVariable(u"PATH", u"/usr/bin:/bin");
            env->setWorkingDirectory(fromUtf8(m_root.path()));
            child->setEnvironment(env);
        }
        // Capturing output needs a pipe, so pipe2 is hit before any start and fails with EMFILE.
        if (c.capture) child->setOutput(processes.newTaskIO());
        // Declared inside the loop body, so each case's fault is removed before the next case
        // builds its child.
        CSyscallGuard fault;
        c.inject(*fault);
        std::string text = expectSyError(ESyException::OS_ERROR, c.error, [&] { child->start(true); });
        EXPECT_NE(text.find(std::string(c.text) + quillon::errnoText(c.error)), std::string::npos) << text;
        if (!c.capture) {
            EXPECT_EQ(child->status(), TST_ERROR);
        }
        // pid 0 means no process was recorded for the failed start.
        EXPECT_EQ(child->pid(), 0);
    }

    // An account change whose tool cannot be started changes no account file.
    const std::string passwd = m_root.read("passwd"), group = m_root.read("group");
    // createGroup starts groupadd; with posix_spawn answering ENOMEM the message names groupadd,
    // and passwd and group keep their bytes.
    CSyscallGuard fault;
    fault->posixSpawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*, char* const*,
                           char* const*) { return ENOMEM; };
    std::string text = expectSyError(ESyException::OS_ERROR, ENOMEM, [&] { m_factory->getAccountService().createGroup(u"newgroup", u""); });
    EXPECT_NE(text.find("groupadd"), std::string::npos) << text;
    EXPECT_EQ(m_root.read("passwd"), passwd);
    EXPECT_EQ(m_root.read("group"), group);
}

}  // namespace
