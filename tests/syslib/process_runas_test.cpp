// Running programs as another user, with a temporary system root that holds `nobody`.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/sy/process.h"
#include "support/sy_expect.h"
#include "support/system_root.h"
#include "syslib/services.h"

using quillon::fromUtf8;
using quillon::toUtf8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// crypt(3) of "s3cret", SHA-512.
const char* const kHash = "$6$kestrumtestsalt$xvyfnt2JeiRxcpRFfgwJaS5QydpLqSpm6F1M3J1q5p02lJNeSGzdHBNtXfYAYb4fjGJNtXYq0OPoROwDsyG0x1";

// Fixture that builds a temporary system root whose passwd, group, shadow and login.defs describe
// `nobody` with the machine's own uid and gid. It then makes a process service over that root, so
// every run in these tests switches to that account.
class ProcessRunAsTest : public ::testing::Test {
protected:
    // Order matters here. Skip unless the effective uid is 0, because switching users needs root.
    // Read the real `nobody` ids so the child can actually switch to them. Write the account
    // files, and only then create the service from m_system.config(), so that it sees the finished
    // files.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
        const passwd* nobody = getpwnam("nobody");  // the machine's entry is only read
        if (!nobody) GTEST_SKIP() << "no nobody account";
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        m_root = m_system.path();
        // The temporary root is the working directory of most requests; without 0755 the child's
        // chdir as nobody would fail with EACCES, as the closed-directory case shows.
        chmod(m_root.c_str(), 0755);  // nobody changes into it
        m_system.write({"passwd", "root:x:0:0:root:/root:/bin/bash\nnobody:x:" + std::to_string(m_uid) + ":" +
                                      std::to_string(m_gid) + ":nobody:/nonexistent:/usr/sbin/nologin\n"});
        // kestrumextra (gid 4242) lists nobody as a member, so a child running as nobody must
        // carry 4242 among its groups; naming it as the request's group makes it the primary gid.
        m_system.write({"group", "root:x:0:\nnogroup:x:" + std::to_string(m_gid) + ":\nkestrumextra:x:4242:other,nobody\n"});
        // The shadow line carries kHash, so "s3cret" is the password every test gives when one is
        // checked; any other text must be refused.
        m_system.write({"shadow", std::string("root:*:19000:0:99999:7:::\nnobody:") + kHash + ":19000:0:99999:7:::\n"});
        // ENV_PATH decides the PATH of a user run; the clean-environment test expects exactly
        // PATH=/usr/bin:/bin from here.
        m_system.write({"login.defs", "# test\nENV_PATH\tPATH=/usr/bin:/bin\n"});
        m_service = makeProcessService(m_system.config());
    }

    // Writes text to a path relative to the temporary root, replacing what was there; failures are
    // not reported.
    void write(const std::string& rel, const std::string& text) { std::ofstream(m_root + "/" + rel) << text; }
    // Reads the whole file into a string; a file that cannot be opened yields an empty string.
    static std::string testingRead(const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // Request for nobody with no password and no group, working in the temporary root. Tests
    // change fields afterwards. program may be a bare name such as "id", which is looked up on
    // PATH, or a full path.
    CSyRunAsRequest request(const char* program, std::initializer_list<const char*> args) {
        CSyRunAsRequest r;
        r.user = u"nobody";
        r.program = fromUtf8(program);
        for (const char* a : args) r.arguments.push_back(fromUtf8(a));
        r.workingDirectory = fromUtf8(m_root);
        return r;
    }

    // Runs r to completion with its output captured in a fresh task IO. It checks that the task
    // finished with expectCode and returns the captured lines in order; stdout and stderr of the
    // child both arrive here, as ExitCodesErrorsOutputAndDirectories relies on. r is a copy, so
    // the caller's request keeps no capture.
    std::vector<std::string> run(CSyRunAsRequest r, int expectCode = 0) {
        r.capture = m_service->newTaskIO();
        r.wait = true;
        auto task = m_service->runAsUser(r);
        EXPECT_EQ(task->status(), TST_FINISHED);
        EXPECT_EQ(task->returnCode(), expectCode);
        std::vector<std::string> out;
        iastring line;
        while (r.capture->readLine(line)) out.push_back(toUtf8(line));
        return out;
    }

    std::shared_ptr<ISyProcessService> m_service;
    testing_support::CSystemRoot m_system;
    std::string m_root;  // its path
    // Set from the machine's nobody entry in SetUp; they stay 0 only when the test was skipped
    // before that point.
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

TEST_F(ProcessRunAsTest, RunsWithTheUsersIdsAndGroups) {
    auto out = run(request("id", {}));
    ASSERT_EQ(out.size(), 1u);
    // The "(" after the number keeps a shorter uid from matching as a prefix of a longer one, e.g.
    // "uid=6553(" never matches "uid=65534(".
    EXPECT_THAT(out[0], HasSubstr("uid=" + std::to_string(m_uid) + "("));
    EXPECT_THAT(out[0], HasSubstr("gid=" + std::to_string(m_gid) + "("));
    EXPECT_THAT(out[0], HasSubstr("4242"));
    // "(root)" absent means no root user or root group survived the switch.
    EXPECT_THAT(out[0], Not(HasSubstr("(root)")));

    // With group set, the primary gid comes from the root's group file entry kestrumextra, so `id
    // -g` prints 4242 instead of nobody's gid.
    auto byGroup = request("/usr/bin/id", {"-g"});
    byGroup.group = u"kestrumextra";
    EXPECT_THAT(run(byGroup), ElementsAre("4242"));
}

TEST_F(ProcessRunAsTest, ChildGetsACleanEnvironmentAndOnlyStandardDescriptors) {
    // Set only in this test process; a user run must not pass it on, so the six expected variables
    // below are the whole environment.
    setenv("KESTRUM_SECRET_OF_INSTALLER", "x", 1);
    // Opened without O_CLOEXEC, so it would survive exec unless the service closes it; it must be
    // 3 or above to be told apart from the standard descriptors.
    int leaked = open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(leaked, 3);
    // The shell prints its sorted environment, then the descriptor numbers it holds, listed from
    // its own /proc entry via $$.
    auto out = run(request("/bin/sh", {"-c", "env | sort; ls /proc/$$/fd"}));
    close(leaked);
    unsetenv("KESTRUM_SECRET_OF_INSTALLER");
    // The first six lines are the sorted environment; std::min keeps begin()+6 from passing end()
    // when output is short. Any extra variable would shift into this slice and fail the match. PWD
    // is the request's working directory.
    std::vector<std::string> env(out.begin(), out.begin() + std::min<size_t>(out.size(), 6));
    EXPECT_THAT(env, ElementsAre("HOME=/nonexistent", "LOGNAME=nobody", "PATH=/usr/bin:/bin", "PWD=" + m_root,
                                 "SHELL=/usr/sbin/nologin", "USER=nobody"));
    // The remaining lines are descriptor numbers. 0, 1 and 2 must all be present and the inherited
    // number must not; leaked was closed above, but its value is still the number to look for.
    std::set<std::string> fds(out.begin() + std::min<size_t>(out.size(), 6), out.end());
    EXPECT_EQ(fds.count(std::to_string(leaked)), 0u) << "descriptor leaked into the child";
    EXPECT_EQ(fds.count("0") + fds.count("1") + fds.count("2"), 3u);
}

TEST_F(ProcessRunAsTest, PasswordIsCheckedBeforeTheRun) {
    const std::string marker = m_root + "/ran";
    // 0777 lets nobody create the marker file in the root; the marker existing later proves the
    // program actually ran.
    chmod(m_root.c_str(), 0777);
    auto r = request("/usr/bin/touch", {marker.c_str()});
    // With the wrong password runAsUser must throw EACCES before touch starts. The message names
    // the user, never echoes the password, and the marker stays absent.
    r.password = u"wrong-pass";
    try {
        m_service->runAsUser(r);
        ADD_FAILURE() << "a wrong password ran the program";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), EACCES);
        EXPECT_THAT(toUtf8(e.getText()), HasSubstr("nobody"));
        EXPECT_THAT(toUtf8(e.getText()), Not(HasSubstr("wrong-pass")));
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
    // A NUL would cut the password or the directory where the OS reads it: refused, not cut.
    for (int field = 0; field < 2; ++field) {
        // field 0 sets the password "s3cret\0x" (8 characters), whose part before the NUL is the
        // right password. field 1 sets the working directory "/\0/nonexistent" (15 characters),
        // whose part before the NUL is "/". Either must be refused with INVALID_ARGUMENT and
        // EINVAL and a message mentioning NUL, instead of being accepted cut short.
        auto cut = r;
        (field ? cut.workingDirectory : cut.password) = field ? iastring(u"/\0/nonexistent", 15) : iastring(u"s3cret\0x", 8);
        // In the directory case the password is right, so only the NUL in the directory can cause
        // the refusal.
        if (field) cut.password = u"s3cret";
        EXPECT_THAT(testing_support::expectSyError(ESyException::INVALID_ARGUMENT, EINVAL, [&] { m_service->runAsUser(cut); }),
                    HasSubstr("NUL"));
    }
    EXPECT_FALSE(std::filesystem::exists(marker));

    // With the right password touch runs as nobody and creates the marker in the 0777 root.
    r.password = u"s3cret";
    auto task = m_service->runAsUser(r);
    EXPECT_EQ(task->status(), TST_FINISHED);
    EXPECT_TRUE(std::filesystem::exists(marker));

    // A locked account matches no password.
    m_system.write({"shadow", std::string("nobody:!") + kHash + ":19000:0:99999:7:::\n"});
    // The shadow file now has "!" before the hash; this call must see the new file and reject the
    // same correct password.
    EXPECT_THROW(m_service->runAsUser(r), ESyException);
}

// An unknown user with no group, then a known user with an unknown group. Each must fail NOT_FOUND
// with ENOENT, and the message must name a path under the root's etc directory, so lookups use the
// temporary root and not the machine's files.
TEST_F(ProcessRunAsTest, UnknownAccountsAreNotFound) {
    for (auto [user, group] : {std::pair{u"kestrum-nouser", u""}, std::pair{u"nobody", u"kestrum-nogroup"}}) {
        auto r = request("/bin/true", {});
        r.user = user;
        r.group = group;
        EXPECT_THAT(testing_support::expectSyError(ESyException::NOT_FOUND, ENOENT, [&] { m_service->runAsUser(r); }),
                    HasSubstr(m_root + "/etc/"));
    }
}

// wait=false returns while sleep 30 still runs. The process's /proc status must show nobody's uid,
// and its command line must not hold the password. cancel ends the process so no 30-second sleep
// outlives the test.
TEST_F(ProcessRunAsTest, WithoutWaitingTheTaskRunsAndGivesItsPid) {
    auto r = request("/bin/sleep", {"30"});
    r.wait = false;
    r.password = u"s3cret";
    auto task = m_service->runAsUser(r);
    EXPECT_EQ(task->status(), TST_RUNNING);
    pid_t pid = task->pid();
    ASSERT_GT(pid, 0);
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // rfind(..., 0) == 0 is a prefix test; the loop stops on the "Uid:" line, or ends with line
    // empty if there is none, which fails the check below.
    while (std::getline(status, line) && line.rfind("Uid:", 0) != 0) {
    }
    EXPECT_THAT(line, HasSubstr(std::to_string(m_uid)));
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    EXPECT_THAT(args, Not(HasSubstr("s3cret")));
    EXPECT_TRUE(task->cancel());
}

TEST_F(ProcessRunAsTest, ExitCodesErrorsOutputAndDirectories) {
    auto r = request("/bin/sh", {"-c", "echo to-out; echo to-err >&2; exit 7"});
    // The exit code 7 passes through as the return code, and stdout and stderr lines land in one
    // capture in the order written.
    EXPECT_THAT(run(r, 7), ElementsAre("to-out", "to-err"));

    const std::string closed = m_root + "/closed";
    std::filesystem::create_directory(closed);
    // Owned by root with 0700, so nobody cannot enter it. chdir must fail with EACCES, reported
    // with "chdir(" and the path, before the program runs.
    chmod(closed.c_str(), 0700);
    auto inClosed = request("/bin/true", {});
    inClosed.workingDirectory = fromUtf8(closed);
    try {
        m_service->runAsUser(inClosed);
        ADD_FAILURE() << "changed into a directory the user may not enter";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), EACCES);
        EXPECT_THAT(toUtf8(e.getText()), HasSubstr("chdir(" + closed));
    }

    // A bare name found nowhere on PATH must throw instead of returning a task.
    auto missing = request("kestrum-no-such-program", {});
    EXPECT_THROW(m_service->runAsUser(missing), ESyException);
}

TEST_F(ProcessRunAsTest, ChildOfANewEnvironmentWithAUserRunsAsThatUser) {
    auto env = m_service->newEnvironment();
    // setUserId checks the password against the root's shadow file; a wrong one throws and leaves
    // no user set, which userId() reports as false.
    EXPECT_THROW(env->setUserId(m_uid, u"wrong-pass"), ESyException);
    EXPECT_FALSE(env->userId());
    env->setUserId(m_uid, u"s3cret");
    env->setWorkingDirectory(fromUtf8(m_root));
    auto out = m_service->newTaskIO();
    auto c = m_service->newChildApplication();
    c->setExecutable(u"/usr/bin/id");
    c->setArguments(iastringlist{u"-u"});
    c->setEnvironment(env);
    c->setOutput(out);
    // start(true) waits for the child, so the first output line and the return code are ready
    // right after.
    c->start(true);
    iastring line;
    ASSERT_TRUE(out->readLine(line));
    EXPECT_EQ(toUtf8(line), std::to_string(m_uid));
    EXPECT_EQ(c->returnCode(), 0);
}

TEST_F(ProcessRunAsTest, OutputFileIsAppendedToAndNeverReachedThroughALink) {
    const std::string log = m_root + "/run.log";
    // The log already holds a line; the run must append after it, not truncate it.
    write("run.log", "earlier\n");
    auto r = request("/bin/sh", {"-c", "echo to-out; echo to-err >&2; id -u"});
    r.outputFile = fromUtf8(log);
    auto task = m_service->runAsUser(r);
    EXPECT_EQ(task->status(), TST_FINISHED);
    // Expected text: the old line, then stdout, stderr and the uid printed by `id -u` in the order
    // written.
    EXPECT_EQ(testingRead(log), "earlier\nto-out\nto-err\n" + std::to_string(m_uid) + "\n");

    // Made when missing; a wrong password makes nothing.
    const std::string fresh = m_root + "/fresh.log";
    // A missing output file gets created, but only after the password check passes. The wrong
    // password throws and leaves no file; the right one creates it.
    auto refused = request("/bin/true", {});
    refused.outputFile = fromUtf8(fresh);
    refused.password = u"wrong-pass";
    EXPECT_THROW(m_service->runAsUser(refused), ESyException);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    refused.password = u"s3cret";
    m_service->runAsUser(refused);
    EXPECT_TRUE(std::filesystem::exists(fresh));

    // A link planted where the log goes is refused, and its target is left alone.
    const std::string planted = m_root + "/planted.log", victim = m_root + "/victim";
    // victim holds "keep" and planted is a symlink to it at the output path. Opening must fail
    // with ELOOP, the errno open gives for a final symlink it will not follow, and the text must
    // name open(planted). victim must keep its content.
    write("victim", "keep\n");
    std::filesystem::create_symlink(victim, planted);
    auto linked = request("/bin/echo", {"overwritten"});
    linked.outputFile = fromUtf8(planted);
    try {
        m_service->runAsUser(linked);
        ADD_FAILURE() << "wrote through a link";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), ELOOP);
        EXPECT_THAT(toUtf8(e.getText()), HasSubstr("open(" + planted + ")"));
    }
    EXPECT_EQ(testingRead(victim), "keep\n");
}

// Runs once as nobody and once with no user. In both cases uncaptured child output must reach this
// process's stderr and nothing on stdout. gtest's capture redirects descriptors 1 and 2, so output
// the child writes through them is caught here.
TEST_F(ProcessRunAsTest, UncapturedOutputGoesToStderrNeverStdout) {
    for (bool asNobody : {true, false}) {
        SCOPED_TRACE(asNobody ? "as nobody" : "as the installer");
        auto r = request("/bin/sh", {"-c", "echo kestrum-child-line"});
        // An empty user makes the request an ordinary child, the same path as
        // WithoutUserItIsAnOrdinaryChild.
        if (!asNobody) r.user.clear();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto task = m_service->runAsUser(r);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(task->status(), TST_FINISHED);
        EXPECT_EQ(out, "");
        EXPECT_THAT(err, HasSubstr("kestrum-child-line"));
    }
}

// With no user and no working directory the child keeps this process's effective uid and its
// environment, so the variable set here reaches the shell, unlike the clean environment of a user
// run.
TEST_F(ProcessRunAsTest, WithoutUserItIsAnOrdinaryChild) {
    CSyRunAsRequest r;
    r.program = u"/bin/sh";
    r.arguments = {u"-c", u"id -u; echo $KESTRUM_KEPT"};
    setenv("KESTRUM_KEPT", "kept", 1);
    auto out = run(r);
    unsetenv("KESTRUM_KEPT");
    EXPECT_THAT(out, ElementsAre(std::to_string(geteuid()), "kept"));
}

}  // namespace
