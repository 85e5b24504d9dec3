// Child applications, task input/output and environments of the process service.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/quietthread.h"
#include "host/sy/process.h"
#include "syslib/services.h"

using quillon::fromUtf8;
using quillon::toUtf8;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class ProcessChildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array
        // rather than a string literal; m_dir then holds the directory it created.
        char tmpl[] = "/tmp/kestrum-proc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    // remove_all takes the whole tree, including files that tests write into m_dir, such as
    // plain.txt.
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Each argument is passed as one vector element, with no splitting. No environment is set
    // here, so the child inherits the process's variables, as
    // WithoutEnvironmentTheChildInheritsTheProcesssVariables shows.
    CIaRef<ISyChildApplication> child(const char* program, std::initializer_list<const char*> args = {}) {
        auto c = m_service->newChildApplication();
        c->setExecutable(fromUtf8(program));
        iastringlist list;
        for (const char* a : args) list.push_back(fromUtf8(a));
        c->setArguments(list);
        return c;
    }

    // Runs to the end with stdout captured; the lines it printed.
    std::vector<std::string> output(CIaRef<ISyChildApplication> c) {
        // start(true) returns only after the child has ended. lines() reads afterwards, so the
        // test relies on the task IO holding everything the child printed;
        // WaitingDrainsLargeOutputAndFeedsLargeInput checks this for 100000 lines.
        auto out = m_service->newTaskIO();
        c->setOutput(out);
        c->start(true);
        return lines(out);
    }

    // readLine returns false once the stream has ended, so this loop stops when the child's output
    // closes. Each line is converted with toUtf8 so that it can be compared with plain string
    // literals.
    static std::vector<std::string> lines(CIaRef<ISyTaskIO> io) {
        std::vector<std::string> out;
        iastring line;
        while (io->readLine(line)) out.push_back(toUtf8(line));
        return out;
    }

    // A default CSyslibConfig is used, and each test gets a fresh service because gtest builds a
    // new fixture per test.
    std::shared_ptr<ISyProcessService> m_service = makeProcessService(CSyslibConfig{});
    std::string m_dir;
};

// Each case pairs a program and an optional environment with the errno and the text that the
// ESyException must carry. The environment cases cover the path that checks exec and chdir
// failures through the error pipe.
TEST_F(ProcessChildTest, ProgramThatCannotStartThrowsWithTheErrno) {
    const std::string noExec = m_dir + "/plain.txt";
    // The temporary ofstream writes the line and is closed at the end of this full expression,
    // before chmod runs.
    std::ofstream(noExec) << "not a program\n";
    // Mode 0644 has no execute bit, so exec fails with EACCES. m_dir is a directory, so exec on it
    // gives EACCES as well.
    chmod(noExec.c_str(), 0644);
    auto inDir = m_service->newEnvironment();  // takes the fork path, with its error pipe
    inDir->setWorkingDirectory(fromUtf8(m_dir));
    auto badDir = m_service->newEnvironment();
    badDir->setWorkingDirectory(fromUtf8(m_dir + "/missing"));

    struct Case {
        std::string program;
        CIaRef<ISyEnvironment> env;
        int error;
        std::string text;
    } cases[] = {
        {"/nonexistent/prog", nullptr, ENOENT, "execve(/nonexistent/prog)"},
        {"kestrum-no-such-program", nullptr, ENOENT, "kestrum-no-such-program"},
        {noExec, nullptr, EACCES, noExec},
        {m_dir, nullptr, EACCES, m_dir},
        {"/nonexistent/prog", inDir, ENOENT, "execve(/nonexistent/prog)"},
        {"/bin/true", badDir, ENOENT, "chdir(" + m_dir + "/missing"},
        {"", nullptr, EINVAL, "no program"},
    };
    // A failed start must leave the status neither running nor finished, whichever stage failed:
    // program lookup, exec, chdir, or an empty program name (EINVAL).
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.program);
        auto c = child(tc.program.c_str());
        if (tc.env) c->setEnvironment(tc.env);
        try {
            c->start(true);
            ADD_FAILURE() << "started";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.error(), tc.error);
            EXPECT_THAT(toUtf8(e.getText()), HasSubstr(tc.text));
        }
        EXPECT_NE(c->status(), TST_RUNNING);
        EXPECT_NE(c->status(), TST_FINISHED);
    }
}

// When a signal kills the child, the status is TST_ERROR and the code is 128 plus the signal
// number. For example, kill -9 gives 128+9=137 and TERM gives 128+15=143; a plain exit gives
// TST_FINISHED with the exit value, up to 255.
TEST_F(ProcessChildTest, ReturnCodeAndStatus) {
    struct Case {
        const char* script;
        eTaskStatusType status;
        int code;
    } cases[] = {
        {"exit 0", TST_FINISHED, 0},  {"exit 1", TST_FINISHED, 1},       {"exit 3", TST_FINISHED, 3},
        {"exit 255", TST_FINISHED, 255}, {"kill -9 $$", TST_ERROR, 137}, {"kill -TERM $$", TST_ERROR, 143},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.script);
        auto c = child("/bin/sh", {"-c", tc.script});
        // Before start the child reports TST_INITIAL, and returnCode() reports -1.
        EXPECT_EQ(c->status(), TST_INITIAL);
        EXPECT_EQ(c->returnCode(), -1);
        c->start(true);
        EXPECT_EQ(c->status(), tc.status);
        EXPECT_EQ(c->returnCode(), tc.code);
        // The pid stays readable after the child has ended.
        EXPECT_GT(c->pid(), 0);
    }
}

// With an empty separator the text splits at runs of whitespace, so "a b  c" gives three pieces.
// Repeated or trailing separators give no empty pieces, so "x--y----z--" gives x, y, z. Empty text
// gives no arguments, and text without the separator stays one argument.
TEST_F(ProcessChildTest, ArgumentTextSplitsAtTheSeparator) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> args;
    } cases[] = {
        {"a b  c", "", {"a", "b", "c"}},
        {" a ", " ", {"a"}},
        {"-xvgf@a.arc,@-R@.", "@", {"-xvgf", "a.arc,", "-R", "."}},
        {"x--y----z--", "--", {"x", "y", "z"}},
        {"", " ", {}},
        {"one two", ",", {"one two"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        std::vector<std::string> got;
        for (const auto& a : sySplitArguments(fromUtf8(tc.text), fromUtf8(tc.separator))) got.push_back(toUtf8(a));
        EXPECT_EQ(got, tc.args);
    }
}

TEST_F(ProcessChildTest, ArgumentsReachTheProgramAsAVectorNotThroughAShell) {
    auto c = child("printf");  // found in PATH
    // The first piece is printf's format, and printf applies it once per remaining argument. In
    // C++ the \\n is a backslash and n, which printf itself turns into a newline. $HOME and ;echo
    // reach printf literally because no shell sees them.
    c->setArguments(iastring(u"[%s]\\n@two words@$HOME@;echo hi@'q'"), iastring(u"@"));
    EXPECT_THAT(output(c), ElementsAre("[two words]", "[$HOME]", "[;echo hi]", "['q']"));
}

// Input written before start is buffered and delivered once cat runs. Closing the input gives cat
// end of file, so it ends and its output ends too.
TEST_F(ProcessChildTest, PipesCarryLinesBothWays) {
    auto in = m_service->newTaskIO();
    auto out = m_service->newTaskIO();
    auto c = child("/bin/cat");
    c->setInput(in);
    c->setOutput(out);
    in->writeLine(iastring(u"before start"));  // kept until the child runs
    c->start(false);
    EXPECT_EQ(c->status(), TST_RUNNING);
    in->writeLine(iastring(u"zwei"));
    in->writeLine(iastring(u"dr\u00ebi \u20ac"));
    in->close();
    // lines() converts with toUtf8, so the non-ASCII line is expected as a UTF-8 byte string.
    EXPECT_THAT(lines(out), ElementsAre("before start", "zwei", "dr\xc3\xabi \xe2\x82\xac"));
    // failed() reports true once reading has reached the end of the child's output.
    EXPECT_TRUE(out->failed());
    EXPECT_EQ(c->returnCode(true), 0);
    // Once closed, the input refuses further writes with an exception.
    EXPECT_THROW(in->writeLine(iastring(u"late")), ESyException);
}

// /bin/true never reads its input. The poll below waits, in 1 ms steps, until the child is no
// longer running, so the write certainly hits a pipe with no reader.
TEST_F(ProcessChildTest, WritingToAChildThatEndedIsAnErrorNotASignal) {
    auto in = m_service->newTaskIO();
    auto c = child("/bin/true");
    c->setInput(in);
    c->start(false);
    while (c->status() == TST_RUNNING) usleep(1000);
    try {
        in->writeLine(iastring(u"nobody reads this"));
        ADD_FAILURE() << "wrote to a child that has ended";
    } catch (const ESyException& e) {
        // The failed write surfaces as EPIPE in an exception rather than as a SIGPIPE that would
        // kill the test process.
        EXPECT_EQ(e.error(), EPIPE);
    }
    EXPECT_TRUE(in->failed());
}

// U+1F600 takes two char16_t units, so writeChar and readChar each handle a surrogate pair as two
// separate units, and the text must still round-trip unchanged.
TEST_F(ProcessChildTest, CharactersBothWaysIncludingSurrogatePairs) {
    auto in = m_service->newTaskIO();
    auto out = m_service->newTaskIO();
    auto c = child("/bin/cat");
    c->setInput(in);
    c->setOutput(out);
    const iastring text = iastring(u"a\u00e9\U0001F600\n");
    for (char16_t ch : text) in->writeChar(ch);
    c->start(true);  // waiting ends the input
    iastring got;
    char16_t ch;
    while (out->readChar(ch)) got.push_back(ch);
    EXPECT_EQ(got, text);
    EXPECT_TRUE(out->failed());
}

// wc -l prints 20000 only after it has read all input. Then yes | head prints 100000 lines, so
// 100001 lines are expected in total, with the count first.
TEST_F(ProcessChildTest, WaitingDrainsLargeOutputAndFeedsLargeInput) {
    // Far more than a pipe holds, in both directions, with start(wait = true).
    auto in = m_service->newTaskIO();
    for (int i = 0; i < 20000; ++i) in->writeLine(fromUtf8("input line " + std::to_string(i)));
    auto c = child("/bin/sh", {"-c", "wc -l; yes output | head -n 100000"});
    c->setInput(in);
    auto got = output(c);
    ASSERT_EQ(got.size(), 100001u);
    EXPECT_EQ(got[0], "20000");
    EXPECT_EQ(got.back(), "output");
    EXPECT_EQ(c->returnCode(), 0);
}

// A failed start must end the output object, so readLine returns false at once instead of waiting
// for a child that never ran.
TEST_F(ProcessChildTest, OutputOfAFailedStartEnds) {
    auto out = m_service->newTaskIO();
    auto c = child("/nonexistent/prog");
    c->setOutput(out);
    EXPECT_THROW(c->start(false), ESyException);
    iastring line;
    EXPECT_FALSE(out->readLine(line));
}

// The child gets only these variables. PATH is set so that the bare name sh can be found. sh
// prints the umask 027 as 0027, and pwd and umask give the last two output lines.
TEST_F(ProcessChildTest, NewEnvironmentGivesExactlyItsVariablesDirectoryAndUmask) {
    auto env = m_service->newEnvironment();
    env->setVariable(iastring(u"KESTRUM_A"), iastring(u"1 2"));
    env->setVariable(iastring(u"PATH"), iastring(u"/usr/bin:/bin"));
    env->setWorkingDirectory(fromUtf8(m_dir));
    env->setUmask(027);
    auto c = child("sh", {"-c", "env | sort; pwd; umask"});
    c->setEnvironment(env);
    auto got = output(c);
    // sh adds PWD itself and may add others; ours are there and nothing of the installer's.
    EXPECT_THAT(got, ::testing::Contains("KESTRUM_A=1 2"));
    // The test process has HOME set in its own environment, so its absence here shows that none of
    // the caller's variables were copied into the child.
    EXPECT_THAT(got, ::testing::Not(::testing::Contains(::testing::StartsWith("HOME="))));
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], m_dir);
    EXPECT_EQ(got.back(), "0027");
}

// Threads beside the caller's (the log's, the display's ticker, a look-up with a deadline)
// block every signal: SIGCHLD's handler run on one of them took a child's exit status from
// under the wait, and a child that ended with 0 was reported lost (-1).
TEST_F(ProcessChildTest, ThreadsBesideTheCallerTakeNoSignals) {
    // quietThread's body only queries its own signal mask, because a null set with SIG_BLOCK
    // changes nothing. The join makes blocked safe to read afterwards.
    bool blocked = false;
    quillon::quietThread([&blocked] {
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        blocked = sigismember(&mask, SIGCHLD) == 1 && sigismember(&mask, SIGTERM) == 1;
    }).join();
    EXPECT_TRUE(blocked);
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    // The check runs on the test's own thread, whose SIGCHLD must stay unblocked.
    EXPECT_EQ(sigismember(&mine, SIGCHLD), 0) << "the caller's own mask is left as it was";
}

// A value with a NUL would reach the OS cut there: refused in both kinds of environment,
// and nothing of it is set.
TEST_F(ProcessChildTest, ValuesWithANulAreRefusedNotCut) {
    // The same checks run for a fresh environment and for the live process's environment.
    for (auto env : {m_service->newEnvironment(), m_service->currentProcess()->environment()}) {
        const iastring before = env->workingDirectory();
        // The explicit length of 9 keeps the characters after the embedded NUL, which a
        // constructor taking a plain C string would drop.
        EXPECT_THROW(env->setVariable(iastring(u"KESTRUM_NUL"), iastring(u"keep\0cut", 9)), ESyException);
        EXPECT_FALSE(env->hasVariable(iastring(u"KESTRUM_NUL")));
        EXPECT_THROW(env->setWorkingDirectory(iastring(u"/tmp\0/etc", 9)), ESyException);
        // The rejected chdir leaves the working directory unchanged.
        EXPECT_EQ(env->workingDirectory(), before);
    }
}

// The variable is set on the live process environment, and the child, which has no environment
// object, sees it. It is unset afterwards so that later tests do not inherit it.
TEST_F(ProcessChildTest, WithoutEnvironmentTheChildInheritsTheProcesssVariables) {
    auto env = m_service->currentProcess()->environment();
    env->setVariable(iastring(u"KESTRUM_INHERITED"), iastring(u"yes"));
    auto c = child("/bin/sh", {"-c", "echo $KESTRUM_INHERITED"});
    EXPECT_THAT(output(c), ElementsAre("yes"));
    env->unsetVariable(iastring(u"KESTRUM_INHERITED"));
}

// cancel returns true only when it ended a running child. It returns false before start and again
// after the child has ended. A canceled child reports TST_ERROR with 128+SIGTERM, which is 143.
TEST_F(ProcessChildTest, CancelEndsARunningChildOnly) {
    auto c = child("/bin/sleep", {"30"});
    EXPECT_FALSE(c->cancel());  // not started
    c->start(false);
    EXPECT_EQ(c->status(), TST_RUNNING);
    // returnCode(false) does not wait, so it reports -1 while the child runs.
    EXPECT_EQ(c->returnCode(false), -1);
    EXPECT_GT(c->pid(), 0);
    try {
        c->start(false);
        ADD_FAILURE() << "second start while running";
    } catch (const ESyException& e) {
        // A second start while the child is running is rejected as INVALID_ARGUMENT.
        EXPECT_EQ(e.kind(), ESyException::INVALID_ARGUMENT);
    }
    EXPECT_TRUE(c->cancel());
    EXPECT_EQ(c->status(), TST_ERROR);
    EXPECT_EQ(c->returnCode(), 128 + SIGTERM);
    EXPECT_FALSE(c->cancel());
    // A finished child can be started again.
    c->setArguments(iastring(u"0"), iastring(u" "));
    c->start(true);
    EXPECT_EQ(c->status(), TST_FINISHED);
}

TEST_F(ProcessChildTest, ErrorOutputJoinsTheOutputWhenAsked) {
    for (bool join : {false, true}) {
        SCOPED_TRACE(join);
        auto c = child("/bin/sh", {"-c", "echo out; echo err >&2"});
        c->setErrorToOutput(join);
        // When joined, stderr lines arrive in the same task IO after the stdout line, in the order
        // the script wrote them.
        if (join) EXPECT_THAT(output(c), ElementsAre("out", "err"));
        else EXPECT_THAT(output(c), ElementsAre("out"));  // stderr stays the test's own
    }
}

TEST_F(ProcessChildTest, BoundedWaitLeavesASlowChildRunning) {
    auto quick = child("/bin/sh", {"-c", "echo done"});
    auto out = m_service->newTaskIO();
    quick->setOutput(out);
    quick->start(false);
    // waitFor takes milliseconds and returns true once the child has ended.
    EXPECT_TRUE(quick->waitFor(10000));
    EXPECT_EQ(quick->status(), TST_FINISHED);
    EXPECT_THAT(lines(out), ElementsAre("done"));

    // The output written before the time is up stays readable after the cancel, even
    // though a grandchild still holds the pipe open.
    auto slow = child("/bin/sh", {"-c", "echo early; sleep 3 & exec sleep 30"});
    auto slowOut = m_service->newTaskIO();
    slow->setOutput(slowOut);
    slow->start(false);
    // 300 ms is far shorter than sleep 30, so the bounded wait times out and leaves the child
    // running.
    EXPECT_FALSE(slow->waitFor(300));
    EXPECT_EQ(slow->status(), TST_RUNNING);
    EXPECT_TRUE(slow->cancel());
    EXPECT_THAT(lines(slowOut), ElementsAre("early"));
    EXPECT_TRUE(slow->waitFor(0));  // ended: answers at once

    // A child that ended while something it started holds the pipe: cancel ends the output.
    auto parent = child("/bin/sh", {"-c", "echo parent; sleep 3 &"});
    auto parentOut = m_service->newTaskIO();
    parent->setOutput(parentOut);
    parent->start(false);
    EXPECT_TRUE(parent->waitFor(10000));
    // The child has already ended, so cancel returns false. Reading still ends after "parent"
    // without waiting for the grandchild.
    EXPECT_FALSE(parent->cancel());
    EXPECT_THAT(lines(parentOut), ElementsAre("parent"));
}

// Every setter on the current process's environment acts on the real process, so each change is
// checked with getenv, umask, getcwd and the ids.
TEST_F(ProcessChildTest, CurrentEnvironmentIsTheProcesss) {
    auto proc = m_service->currentProcess();
    EXPECT_EQ(proc->pid(), getpid());
    auto env = proc->environment();
    EXPECT_TRUE(env->isCurrentProcess());

    env->setVariable(iastring(u"KESTRUM_VAR"), iastring(u"v\u00e4lue"));
    ASSERT_NE(getenv("KESTRUM_VAR"), nullptr);
    EXPECT_STREQ(getenv("KESTRUM_VAR"), "v\xc3\xa4lue");
    EXPECT_EQ(env->variables().at(iastring(u"KESTRUM_VAR")), iastring(u"v\u00e4lue"));
    env->unsetVariable(iastring(u"KESTRUM_VAR"));
    EXPECT_FALSE(env->hasVariable(iastring(u"KESTRUM_VAR")));
    EXPECT_THROW(env->getVariable(iastring(u"KESTRUM_VAR")), ESyException);
    for (const char* bad : {"", "A=B"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(env->setVariable(fromUtf8(bad), iastring(u"x")), ESyException);
    }

    EXPECT_EQ(env->userId(), getuid());
    EXPECT_EQ(env->effectiveGroupId(), getegid());

    // umask() gives a value that is dereferenced here. NewEnvironmentStartsEmpty shows that a
    // fresh environment has none.
    mode_t old = *env->umask();
    env->setUmask(0077);
    EXPECT_EQ(env->umask(), mode_t(0077));
    // ::umask sets the old mask back and returns the mask it replaces, which confirms that
    // setUmask reached the process.
    mode_t now = ::umask(old);
    EXPECT_EQ(now, mode_t(0077));
    // 01000 lies outside the nine permission bits, so it is refused.
    EXPECT_THROW(env->setUmask(01000), ESyException);

    const iastring before = env->workingDirectory();
    env->setWorkingDirectory(fromUtf8(m_dir));
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), m_dir);
    EXPECT_EQ(env->workingDirectory(), fromUtf8(m_dir));
    EXPECT_THROW(env->setWorkingDirectory(fromUtf8(m_dir + "/missing")), ESyException);
    // Restoring the old directory keeps later tests from running inside m_dir, which TearDown
    // removes.
    env->setWorkingDirectory(before);
}

// A fresh environment has no variables, ids, umask or working directory. Setting a variable in it
// does not touch the process.
TEST_F(ProcessChildTest, NewEnvironmentStartsEmpty) {
    auto env = m_service->newEnvironment();
    EXPECT_FALSE(env->isCurrentProcess());
    EXPECT_TRUE(env->variables().empty());
    EXPECT_FALSE(env->userId());
    EXPECT_FALSE(env->groupId());
    EXPECT_FALSE(env->effectiveUserId());
    EXPECT_FALSE(env->effectiveGroupId());
    EXPECT_FALSE(env->umask());
    EXPECT_TRUE(env->workingDirectory().empty());
    env->setVariable(iastring(u"X"), iastring(u"1"));
    EXPECT_EQ(env->getVariable(iastring(u"X")), iastring(u"1"));
    EXPECT_EQ(getenv("X"), nullptr);  // not the process's
}

// The state letter of /proc/PID/stat, or 0 when there is no such process any more.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return 0;
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// A zombie keeps its /proc entry with state Z, so the entry disappears only once the child has
// been reaped. The loop waits up to 2000 × 5 ms, which is 10 s.
TEST_F(ProcessChildTest, ChildStartedWithoutWaitingIsReapedWhenItEnds) {
    struct Case {
        const char* script;
        eTaskStatusType status;
        int code;
    } cases[] = {{"exit 0", TST_FINISHED, 0}, {"exit 3", TST_FINISHED, 3}, {"kill -9 $$", TST_ERROR, 137}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.script);
        auto c = child("/bin/sh", {"-c", tc.script});
        c->start(false);
        const pid_t pid = c->pid();
        // Nobody asks the child anything: it must still not stay behind as a zombie.
        for (int i = 0; i < 2000 && processState(pid) != 0; ++i) usleep(5000);
        EXPECT_EQ(processState(pid), 0) << "state " << processState(pid);
        EXPECT_EQ(c->status(), tc.status);
        // The status and code recorded by the reaping are reported both without waiting and with
        // waiting.
        EXPECT_EQ(c->returnCode(false), tc.code);
        EXPECT_EQ(c->returnCode(true), tc.code);
    }
}

// The forked process is not one of the service's children. If its exit status were collected by
// the service, the test's own waitpid below would fail.
TEST_F(ProcessChildTest, ReapingLeavesOtherChildrenOfTheProcessAlone) {
    auto watched = child("/bin/sleep", {"0.2"});
    watched->start(false);
    pid_t other = fork();
    ASSERT_GE(other, 0);
    // _exit skips atexit handlers and stdio flushing, which the copied test process must not run.
    if (other == 0) _exit(7);
    EXPECT_EQ(watched->returnCode(true), 0);
    int st = 0;
    ASSERT_EQ(waitpid(other, &st, 0), other) << "the handler took a child that was not its own";
    EXPECT_EQ(WEXITSTATUS(st), 7);
}

// With no output object, both of the child's streams go to the test's fd 2. Fds 1 and 2 are
// pointed at files for the duration of the start and then restored from the saved copies.
TEST_F(ProcessChildTest, ChildOutputWithoutAnOutputObjectGoesToStderr) {
    const std::string outFile = m_dir + "/stdout", errFile = m_dir + "/stderr";
    int savedOut = dup(1), savedErr = dup(2);
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(savedOut >= 0 && savedErr >= 0 && out >= 0 && err >= 0);
    dup2(out, 1);
    dup2(err, 2);
    auto c = child("/bin/sh", {"-c", "echo to-stdout; echo to-stderr >&2"});
    c->start(true);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    // Closing these four descriptors leaves fds 1 and 2, which were restored by dup2, open.
    for (int fd : {savedOut, savedErr, out, err}) close(fd);
    EXPECT_EQ(c->returnCode(), 0);
    std::ifstream o(outFile), e(errFile);
    std::string outText((std::istreambuf_iterator<char>(o)), {}), errText((std::istreambuf_iterator<char>(e)), {});
    EXPECT_EQ(outText, "");
    EXPECT_EQ(errText, "to-stdout\nto-stderr\n");
}

// All input is written before any output is read, so the test only finishes if writeLine keeps
// draining cat's output while it writes. In the "one object" case, a single task IO serves as both
// ends.
TEST_F(ProcessChildTest, WritingMoreThanPipesHoldBeforeReadingDoesNotBlock) {
    // cat answers every line: its output pipe fills long before all input is written.
    const int n = 50000;
    auto in = m_service->newTaskIO();
    auto out = m_service->newTaskIO();
    auto both = m_service->newTaskIO();  // one object as input and output of one child
    struct Case {
        const char* name;
        CIaRef<ISyTaskIO> input, output;
    } cases[] = {{"two objects", in, out}, {"one object", both, both}};
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto c = child("/bin/cat");
        c->setInput(tc.input);
        c->setOutput(tc.output);
        c->start(false);
        // 50000 lines of about 50 bytes each are far more than a pipe can hold in either
        // direction.
        for (int i = 0; i < n; ++i) tc.input->writeLine(fromUtf8("line " + std::to_string(i) + std::string(40, '.')));
        tc.input->close();
        auto got = lines(tc.output);
        ASSERT_EQ(got.size(), size_t(n));
        EXPECT_EQ(got.back(), "line " + std::to_string(n - 1) + std::string(40, '.'));
        EXPECT_EQ(c->returnCode(true), 0);
    }
}

// wc prints its count only after end of input, so readLine must pass on all the buffered input
// before the answer can arrive.
TEST_F(ProcessChildTest, ReadingWhileInputWaitsBeforeTheStartDoesNotBlock) {
    // More input than a pipe holds is buffered before the start; the read sends it on.
    auto in = m_service->newTaskIO();
    auto out = m_service->newTaskIO();
    for (int i = 0; i < 20000; ++i) in->writeLine(fromUtf8("input line " + std::to_string(i)));
    in->close();
    auto c = child("/bin/sh", {"-c", "wc -l"});
    c->setInput(in);
    c->setOutput(out);
    c->start(false);
    iastring line;
    ASSERT_TRUE(out->readLine(line));
    EXPECT_EQ(line, iastring(u"20000"));
    EXPECT_EQ(c->returnCode(true), 0);
}

// The limits are checked against getrlimit, with RLIM_INFINITY reported as UNLIMITED.
TEST_F(ProcessChildTest, ResourceLimitsOfTheProcess) {
    auto proc = m_service->currentProcess();
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    const CSyResourceLimit before = proc->resourceLimit(SY_RES_NOFILE);
    EXPECT_EQ(before.current, rl.rlim_cur);
    EXPECT_EQ(before.maximum, rl.rlim_max == RLIM_INFINITY ? CSyResourceLimit::UNLIMITED : rl.rlim_max);
    // ofile is nofile by another name; vmem is as.
    EXPECT_EQ(proc->resourceLimit(SY_RES_OFILE).current, before.current);
    EXPECT_EQ(proc->resourceLimit(SY_RES_VMEM).maximum, proc->resourceLimit(SY_RES_AS).maximum);
    // The twelve resources include the two aliases, OFILE and VMEM.
    EXPECT_EQ(proc->availableResources().size(), 12u);

    // Invalid first: current above maximum, and an unknown resource; nothing changes.
    try {
        // The pair is {current, maximum}. A current value one above the hard limit with a maximum
        // of 64, for example {4097, 64} when the hard limit is 4096, must fail in setrlimit with
        // EINVAL and leave the limit unchanged.
        proc->setResourceLimit(SY_RES_NOFILE, {before.maximum == CSyResourceLimit::UNLIMITED ? CSyResourceLimit::UNLIMITED : before.maximum + 1, 64});
        ADD_FAILURE() << "accepted";
    } catch (const ESyException& e) {
        EXPECT_EQ(e.error(), EINVAL);
        EXPECT_THAT(toUtf8(e.getText()), HasSubstr("setrlimit(RLIMIT_NOFILE"));
    }
    EXPECT_EQ(proc->resourceLimit(SY_RES_NOFILE).current, before.current);
    // 99 names no resource, so the lookup throws.
    EXPECT_THROW(proc->resourceLimit(static_cast<eSyResource>(99)), ESyException);

    // Lowering the soft limit by one is always allowed. The test then checks it with getrlimit and
    // restores it.
    proc->setResourceLimit(SY_RES_NOFILE, {before.current - 1, before.maximum});
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, before.current - 1);
    proc->setResourceLimit(SY_RES_NOFILE, before);
    EXPECT_EQ(proc->resourceLimit(SY_RES_NOFILE).current, before.current);
}

// The iterator copies the variables when it is made: C, set afterwards, is not seen. Names come in
// sorted order even though B was set first, and get() past the end throws.
TEST_F(ProcessChildTest, VariableIteratorIsASnapshotInNameOrder) {
    auto env = m_service->newEnvironment();
    env->setVariable(iastring(u"B"), iastring(u"2"));
    env->setVariable(iastring(u"A"), iastring(u"1"));
    auto it = env->variableIterator();
    env->setVariable(iastring(u"C"), iastring(u"3"));
    std::vector<std::string> seen;
    for (; !it->isDone(); it->next()) seen.push_back(toUtf8(it->get().first + u"=" + it->get().second));
    EXPECT_THAT(seen, ElementsAre("A=1", "B=2"));
    EXPECT_THROW(it->get(), ESyException);
}

}  // namespace
