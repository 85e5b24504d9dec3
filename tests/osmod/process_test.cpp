// CIaOsProcess through the loaded module: environments, ids, child applications and their
// piped input and output, resource limits, and the janitor that puts the installer back.
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <gmock/gmock.h>

#include "host/sy/process.h"
#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using quillon::fromUtf8;
using quillon::toUtf8;
using testing_support::ModuleTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes passwd and group files under the test root with nobody and nogroup at 65534, the ids that
// IdsByAccountName expects.
class ProcessTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        std::filesystem::create_directories(dir / "etc");
        testing_support::writeFile(dir / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                                       "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
        testing_support::writeFile(dir / "etc/group", "root:x:0:\nnogroup:x:65534:\n");
    }

    // Forwards to call() with the class name fixed. Methods that take no arguments are called with
    // an empty map.
    static iastring proc(const char16_t* method, const args_t& args = {}) { return call(u"CIaOsProcess", method, args); }

    // A child of `program` with these "arguments…" parameters, not started.
    static iastring child(const iastring& program, const args_t& arguments = {}) {
        // The child's handle is an index returned as text. Every later call about this child
        // passes it back as "index".
        iastring c = proc(u"createChildApplication");
        proc(u"setExecutable", {{u"index", c}, {u"executable", program}});
        // The caller's map is copied so that the index can be added without changing it. The child
        // is configured here but not started.
        args_t a = arguments;
        a[u"index"] = c;
        proc(u"setArguments", a);
        return c;
    }
    static iastring withOutput(const iastring& c) {
        // The TaskIO is created and attached as the child's output. Callers do this before start
        // so that the output is captured.
        iastring out = proc(u"createTaskIO");
        proc(u"setOutputStream", {{u"index", c}, {u"taskIOindex", out}});
        return out;
    }
    // Every line until the end of the output.
    static std::vector<std::string> lines(const iastring& io) {
        std::vector<std::string> out;
        for (;;) {
            // A line is kept only if TaskIO_fail answers "false" after the read, so the read that
            // hits the end adds nothing.
            iastring line = proc(u"TaskIO_getLine", {{u"index", io}});
            if (proc(u"TaskIO_fail", {{u"index", io}}) == u"true") return out;
            out.push_back(toUtf8(line));
        }
    }
    // Runs a shell script to its end; what it printed.
    static std::vector<std::string> run(const iastring& script, const iastring& env = u"") {
        // The names arguments1 and arguments2 put "-c" before the script. run() waits for the end
        // of the child before it reads the output.
        iastring c = child(u"/bin/sh", {{u"arguments1", u"-c"}, {u"arguments2", script}});
        iastring out = withOutput(c);
        if (!env.empty()) proc(u"setEnvironment", {{u"index", c}, {u"peIndex", env}});
        EXPECT_EQ(proc(u"start", {{u"index", c}, {u"wait", u"true"}}), u"true");
        return lines(out);
    }
};

// previewOn is set before the base SetUp runs, so the module is set up in preview from the start.
class PreviewProcessTest : public ProcessTest {
    void SetUp() override {
        previewOn = true;
        ProcessTest::SetUp();
    }
};

TEST_F(ProcessTest, HandlesBeyondTheirTablesAreOutOfRange) {
    const iastring env = proc(u"newProcessEnvironment", {{u"current", u"false"}});
    // The first environment gets index 0, so index 1 lies past the end of that table.
    ASSERT_EQ(env, u"0");
    struct {
        const char16_t* method;
        args_t args;
    } cases[] = {
        {u"getEnvironmentVariable", {{u"index", u"1"}, {u"name", u"X"}}},
        {u"getUserId", {{u"index", u"-1"}}},
        {u"envIterIsDone", {{u"index", u"0"}}},
        {u"getStatus", {{u"index", u"0"}}},
        {u"TaskIO_getLine", {{u"index", u"0"}}},
        {u"setEnvironment", {{u"index", u"0"}, {u"peIndex", u"0"}}},  // no child 0 yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.method));
        try {
            proc(c.method, c.args);
            ADD_FAILURE() << "accepted";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "vector");
        }
    }
    const iastring c = proc(u"createChildApplication");
    // The child index is valid here. The environment index 7 and the missing TaskIO 0 are the
    // parts out of range.
    EXPECT_THROW(proc(u"setEnvironment", {{u"index", c}, {u"peIndex", u"7"}}), std::out_of_range);
    EXPECT_THROW(proc(u"setInputStream", {{u"index", c}, {u"taskIOindex", u"0"}}), std::out_of_range);
    for (const char16_t* bad : {u"", u"x1", u"1.5"}) {
        SCOPED_TRACE(toUtf8(bad));
        // An index that does not read as an integer fails argument parsing before any table is
        // looked up, so the error type differs from out_of_range.
        EXPECT_THROW(proc(u"getStatus", {{u"index", bad}}), EBadModuleArgumentType);
    }
    EXPECT_THROW(proc(u"getStatus"), EBadModuleArgumentType);
}

TEST_F(ProcessTest, ProgramsThatCannotStartFailAndNothingRuns) {
    // An environment whose working directory does not exist. Only the /bin/true case uses it, so
    // that case fails at chdir.
    const iastring badDir = proc(u"newProcessEnvironment", {{u"current", u"no"}});
    proc(u"setWorkingDirectory", {{u"index", badDir}, {u"directory", fromUtf8(dir / "missing")}});
    struct {
        const char16_t* program;
        bool inBadDir;
        int error;
        const char* text;
    } cases[] = {{u"/nonexistent/program", false, ENOENT, "execve(/nonexistent/program)"},
                 {u"kestrum-no-such-program", false, ENOENT, "not found in PATH"},
                 {u"/etc/passwd", false, EACCES, "execve(/etc/passwd)"},
                 {u"/bin/true", true, ENOENT, "chdir("},
                 {u"", false, EINVAL, "no program"}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(toUtf8(tc.program));
        const iastring c = child(tc.program);
        if (tc.inBadDir) proc(u"setEnvironment", {{u"index", c}, {u"peIndex", badDir}});
        try {
            proc(u"start", {{u"index", c}, {u"wait", u"false"}});
            ADD_FAILURE() << "started";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.error(), tc.error);
            EXPECT_THAT(toUtf8(e.getText()), HasSubstr(tc.text));
        }
        // After a failed start the status is TST_ERROR, the return code is -1 even when waiting,
        // and cancel answers false.
        EXPECT_EQ(proc(u"getStatus", {{u"index", c}}), u"TST_ERROR");
        EXPECT_EQ(proc(u"getReturnCode", {{u"index", c}, {u"wait", u"true"}}), u"-1");
        EXPECT_EQ(proc(u"cancel", {{u"index", c}}), u"false");
    }
}

TEST_F(ProcessTest, ArgumentsInTheOrderOfTheirNames) {
    struct {
        const char* name;
        args_t arguments;
        std::vector<std::string> expected;
    } cases[] = {
        {"none", {}, {}},
        {"numbered", {{u"arguments1", u"a"}, {u"arguments2", u"b b"}, {u"arguments10", u"c;$HOME"}}, {"a", "c;$HOME", "b b"}},
        {"plain name too", {{u"arguments", u"first"}, {u"argumentsB", u"third"}, {u"argumentsA", u"second"}},
         {"first", "second", "third"}},
        {"other names ignored", {{u"Arguments1", u"no"}, {u"argument", u"no"}, {u"arguments", u"yes"}}, {"yes"}},
    };
    // A program that shows its argument vector, one argument a line.
    const std::string show = dir / "show-args";
    testing_support::writeFile(show, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\n");
    // Permissions are set to owner_all, which gives the owner read, write and execute rights and
    // removes all others.
    std::filesystem::permissions(show, std::filesystem::perms::owner_all);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const iastring c = child(fromUtf8(show), tc.arguments);
        const iastring out = withOutput(c);
        proc(u"start", {{u"index", c}});
        std::vector<std::string> expected;
        // The brackets show empty arguments and embedded spaces exactly as the program received
        // them.
        for (const auto& e : tc.expected) expected.push_back("[" + e + "]");
        EXPECT_EQ(lines(out), expected);
    }
}

TEST_F(ProcessTest, NewEnvironmentIsExactlyWhatTheChildGets) {
    const iastring env = proc(u"newProcessEnvironment", {{u"current", u"false"}});
    for (const char16_t* m : {u"getUserId", u"getGroupId", u"getEffectiveUserId", u"getEffectiveGroupId"}) {
        SCOPED_TRACE(toUtf8(m));
        // A non-current environment starts with no ids, so each getter answers "null id".
        EXPECT_EQ(proc(m, {{u"index", env}}), u"null id");
    }
    EXPECT_EQ(proc(u"getWorkingDirectory", {{u"index", env}}), u"");
    // Reading a variable the environment does not hold throws rather than answering an empty
    // string.
    EXPECT_THROW(proc(u"getEnvironmentVariable", {{u"index", env}, {u"name", u"PATH"}}), ESyException);

    const iastring value = u"quote \" backslash \\ dollar $HOME";
    EXPECT_EQ(proc(u"setEnvironmentVariable", {{u"index", env}, {u"name", u"KESTRUM_VALUE"}, {u"value", value}}), u"ok");
    proc(u"setEnvironmentVariable", {{u"index", env}, {u"name", u"PATH"}, {u"value", u"/usr/bin:/bin"}});
    // A name containing '=' is refused.
    EXPECT_THROW(proc(u"setEnvironmentVariable", {{u"index", env}, {u"name", u"A=B"}, {u"value", u"x"}}), ESyException);
    EXPECT_EQ(proc(u"getEnvironmentVariable", {{u"index", env}, {u"name", u"KESTRUM_VALUE"}}), value);
    proc(u"setWorkingDirectory", {{u"index", env}, {u"directory", fromUtf8(dir.path().string())}});
    EXPECT_EQ(proc(u"setUmask", {{u"index", env}, {u"umask", u"23"}}), u"ok");  // 027
    EXPECT_EQ(proc(u"getUmask", {{u"index", env}}), u"23");
    // 512 is octal 01000, beyond the permission bits, so it is refused. 2^32 + 18 is also refused
    // rather than wrapped to 18, while -1 fails parsing.
    EXPECT_THROW(proc(u"setUmask", {{u"index", env}, {u"umask", u"512"}}), ESyException);
    EXPECT_THROW(proc(u"setUmask", {{u"index", env}, {u"umask", u"4294967314"}}), ESyException);  // 2^32 + 18
    EXPECT_THROW(proc(u"setUmask", {{u"index", env}, {u"umask", u"-1"}}), EBadModuleArgumentType);
    // The failed calls left the mask at 23.
    EXPECT_EQ(proc(u"getUmask", {{u"index", env}}), u"23");

    // The child prints the exact value, the working directory, the mask 23 shown as 0027, and 0
    // HOME lines. The `|| true` keeps the exit status zero when grep counts no line.
    auto got = run(u"echo \"$KESTRUM_VALUE\"; pwd; umask; env | grep -c '^HOME=' || true", env);
    EXPECT_THAT(got, ElementsAre(toUtf8(value), dir.path().string(), "0027", "0"));

    // The environment's variables, walked by an iterator that keeps what it saw.
    const iastring it = proc(u"newEnvIter", {{u"index", env}});
    proc(u"setEnvironmentVariable", {{u"index", env}, {u"name", u"AAA_LATER"}, {u"value", u"1"}});
    std::vector<std::string> seen;
    while (proc(u"envIterIsDone", {{u"index", it}}) == u"false") {
        seen.push_back(toUtf8(proc(u"envIterGetName", {{u"index", it}}) + u"=" + proc(u"envIterGetValue", {{u"index", it}})));
        EXPECT_EQ(proc(u"envIterNext", {{u"index", it}}), u"ok");
    }
    EXPECT_THAT(seen, ElementsAre("KESTRUM_VALUE=" + toUtf8(value), "PATH=/usr/bin:/bin"));
}

TEST_F(ProcessTest, CurrentEnvironmentIsTheInstallersOwn) {
    // With current left out, the call works on the installer's own environment.
    const iastring env = proc(u"newProcessEnvironment");  // current: a missing truth value is true
    EXPECT_EQ(proc(u"setEnvironmentVariable", {{u"index", env}, {u"name", u"KESTRUM_PROC_TEST"}, {u"value", u"from the script"}}),
              u"ok");
    // Setting a variable here changes the installer's own environment right away.
    EXPECT_STREQ(getenv("KESTRUM_PROC_TEST"), "from the script");
    // A child without an environment of its own inherits the installer's.
    EXPECT_THAT(run(u"echo \"$KESTRUM_PROC_TEST\""), ElementsAre("from the script"));
    // Unset so that later tests do not inherit the variable.
    unsetenv("KESTRUM_PROC_TEST");
    EXPECT_EQ(proc(u"getUserId", {{u"index", env}}), fromUtf8(std::to_string(getuid())));
    EXPECT_EQ(proc(u"getEffectiveGroupId", {{u"index", env}}), fromUtf8(std::to_string(getegid())));
    // umask() cannot be read without being set, so the mask is read by setting a value and then
    // put back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(proc(u"getUmask", {{u"index", env}}), fromUtf8(std::to_string(mask)));
    EXPECT_EQ(proc(u"getWorkingDirectory", {{u"index", env}}), fromUtf8(std::filesystem::current_path().string()));
}

TEST_F(ProcessTest, IdsByAccountName) {
    const iastring env = proc(u"newProcessEnvironment", {{u"current", u"false"}});
    for (const char16_t* m : {u"setUserId", u"setEffectiveUserId"}) {
        SCOPED_TRACE(toUtf8(m));
        try {
            proc(m, {{u"index", env}, {u"userId", u"kestrum-no-such-user"}});
            ADD_FAILURE() << "accepted";
        } catch (const ESyException& e) {
            // An unknown account fails with the NOT_FOUND kind of ESyException, not with some
            // other error.
            EXPECT_EQ(e.kind(), ESyException::NOT_FOUND);
        }
    }
    EXPECT_THROW(proc(u"setGroupId", {{u"index", env}, {u"groupId", u"kestrum-no-such-group"}}), ESyException);
    // The failed calls left the user unset.
    EXPECT_EQ(proc(u"getUserId", {{u"index", env}}), u"null id");

    EXPECT_EQ(proc(u"setUserId", {{u"index", env}, {u"userId", u"nobody"}}), u"ok");
    EXPECT_EQ(proc(u"setGroupId", {{u"index", env}, {u"groupId", u"nogroup"}}), u"ok");
    // Names resolve through the passwd and group files written in SetUp. Setting the user leaves
    // the effective user unset.
    EXPECT_EQ(proc(u"getUserId", {{u"index", env}}), u"65534");
    EXPECT_EQ(proc(u"getGroupId", {{u"index", env}}), u"65534");
    EXPECT_EQ(proc(u"getEffectiveUserId", {{u"index", env}}), u"null id");
    proc(u"setEnvironmentVariable", {{u"index", env}, {u"name", u"PATH"}, {u"value", u"/usr/bin:/bin"}});
    proc(u"setWorkingDirectory", {{u"index", env}, {u"directory", u"/"}});
    // The child runs as that account (the test runs as root).
    EXPECT_THAT(run(u"id -u; id -g", env), ElementsAre("65534", "65534"));
}

TEST_F(ProcessTest, JanitorPutsTheEffectiveUserAndDirectoryBack) {
    const std::filesystem::path before = std::filesystem::current_path();
    // The test needs root, because switching the effective user to nobody and back requires it.
    const uid_t euid = geteuid();
    ASSERT_EQ(euid, 0u) << "the tests run as root";
    const iastring env = proc(u"newProcessEnvironment", {{u"current", u"true"}});
    // On a current environment, setting the directory changes the installer's own working
    // directory at once, as the next line checks.
    proc(u"setWorkingDirectory", {{u"index", env}, {u"directory", fromUtf8(dir.path().string())}});
    EXPECT_EQ(std::filesystem::current_path(), dir.path());
    EXPECT_EQ(proc(u"setEffectiveUserId", {{u"index", env}, {u"userId", u"nobody"}}), u"ok");
    // The effective user of the test process itself becomes 65534.
    EXPECT_EQ(geteuid(), 65534u);
    EXPECT_EQ(proc(u"getEffectiveUserId", {{u"index", env}}), u"65534");
    // logLines() lets every object of the module go, as unloading does.
    auto lines = logLines();
    // After the objects are released, the effective user and the directory are back to what they
    // were.
    EXPECT_EQ(geteuid(), euid);
    EXPECT_EQ(std::filesystem::current_path(), before);
    bool switched = false;
    // The janitor logs the switch back to the account it restores.
    for (const auto& l : lines) switched |= has(l, "Switching back to user root.");
    EXPECT_TRUE(switched);
}

TEST_F(ProcessTest, LinesAndCharactersBothWays) {
    const iastring c = child(u"/bin/cat");
    const iastring in = proc(u"createTaskIO");
    const iastring out = withOutput(c);
    proc(u"setInputStream", {{u"index", c}, {u"taskIOindex", in}});
    // A line put before start is delivered once the child runs.
    EXPECT_EQ(proc(u"TaskIO_putLine", {{u"index", in}, {u"line", u"before the start"}}), u"ok");
    EXPECT_EQ(proc(u"start", {{u"index", c}, {u"wait", u"false"}}), u"true");
    EXPECT_EQ(proc(u"getStatus", {{u"index", c}}), u"TST_RUNNING");
    // Without waiting, a running child's return code is -1.
    EXPECT_EQ(proc(u"getReturnCode", {{u"index", c}, {u"wait", u"false"}}), u"-1");
    EXPECT_EQ(proc(u"TaskIO_getLine", {{u"index", out}}), u"before the start");
    // Non-ASCII text comes back unchanged through the pipe.
    proc(u"TaskIO_putLine", {{u"index", in}, {u"line", u"dr\u00ebi \u20ac"}});
    EXPECT_EQ(proc(u"TaskIO_getLine", {{u"index", out}}), u"dr\u00ebi \u20ac");
    // One character each: only the first of "xy"; a pair of surrogates is one character.
    for (const char16_t* ch : {u"xy", u"\U0001F600", u"\n"}) EXPECT_EQ(proc(u"TaskIO_put", {{u"index", in}, {u"theChar", ch}}), u"ok");
    // An empty theChar has no first character to send, so the call throws out_of_range.
    EXPECT_THROW(proc(u"TaskIO_put", {{u"index", in}, {u"theChar", u""}}), std::out_of_range);
    EXPECT_EQ(proc(u"TaskIO_get", {{u"index", out}}), u"x");
    EXPECT_EQ(proc(u"TaskIO_get", {{u"index", out}}), u"\U0001F600");
    EXPECT_EQ(proc(u"TaskIO_get", {{u"index", out}}), u"\n");
    EXPECT_EQ(proc(u"TaskIO_fail", {{u"index", out}}), u"false");
    // Closing the input ends cat. The next read then answers "" and TaskIO_fail turns "true".
    EXPECT_EQ(proc(u"TaskIO_close", {{u"index", in}}), u"ok");
    EXPECT_EQ(proc(u"TaskIO_get", {{u"index", out}}), u"");
    EXPECT_EQ(proc(u"TaskIO_fail", {{u"index", out}}), u"true");
    EXPECT_EQ(proc(u"getReturnCode", {{u"index", c}, {u"wait", u"true"}}), u"0");
    EXPECT_EQ(proc(u"getStatus", {{u"index", c}}), u"TST_FINISHED");
}

TEST_F(ProcessTest, ChildWritingMoreThanAPipeHoldsDoesNotDeadlock) {
    // cat echoes as it reads; nothing is read until everything is written.
    const int n = 30000;
    const iastring c = child(u"/bin/cat");
    const iastring in = proc(u"createTaskIO");
    const iastring out = withOutput(c);
    proc(u"setInputStream", {{u"index", c}, {u"taskIOindex", in}});
    proc(u"start", {{u"index", c}, {u"wait", u"false"}});
    for (int i = 0; i < n; ++i) proc(u"TaskIO_putLine", {{u"index", in}, {u"line", fromUtf8("line " + std::to_string(i))}});
    proc(u"TaskIO_close", {{u"index", in}});
    auto got = lines(out);
    // Every line arrives, the last one included.
    ASSERT_EQ(got.size(), size_t(n));
    EXPECT_EQ(got.back(), "line " + std::to_string(n - 1));
    EXPECT_EQ(proc(u"getReturnCode", {{u"index", c}}), u"0");
}

TEST_F(ProcessTest, CancelOnlyWhileRunning) {
    // sleep 30 keeps the child running long enough to cancel it.
    const iastring c = child(u"/bin/sleep", {{u"arguments", u"30"}});
    EXPECT_EQ(proc(u"cancel", {{u"index", c}}), u"false");  // not started
    proc(u"start", {{u"index", c}, {u"wait", u"false"}});
    EXPECT_EQ(proc(u"cancel", {{u"index", c}}), u"true");
    // A cancelled child counts as TST_ERROR, not TST_FINISHED.
    EXPECT_EQ(proc(u"getStatus", {{u"index", c}}), u"TST_ERROR");
    EXPECT_EQ(proc(u"getReturnCode", {{u"index", c}}), u"143");
    // The second cancel finds the child already ended and logs that there is nothing to cancel.
    EXPECT_EQ(proc(u"cancel", {{u"index", c}}), u"false");  // ended
    bool logged = false;
    for (const auto& l : logLines()) logged |= has(l, "is not running (TST_ERROR): nothing to cancel.");
    EXPECT_TRUE(logged);
}

TEST_F(ProcessTest, ChildStartedWithoutWaitingEndsWithoutAZombie) {
    const iastring c = child(u"/bin/sh", {{u"arguments1", u"-c"}, {u"arguments2", u"exit 5"}});
    proc(u"start", {{u"index", c}, {u"wait", u"false"}});
    // Its status becomes readable without waiting, and the child is gone, not a zombie.
    for (int i = 0; i < 2000 && proc(u"getStatus", {{u"index", c}}) == u"TST_RUNNING"; ++i) usleep(5000);
    EXPECT_EQ(proc(u"getStatus", {{u"index", c}}), u"TST_FINISHED");
    // The exit code 5 can be read without waiting.
    EXPECT_EQ(proc(u"getReturnCode", {{u"index", c}, {u"wait", u"false"}}), u"5");
}

TEST_F(ProcessTest, ResourceLimitsOfTheInstaller) {
    try {
        // "files" is not a resource name. The failure reaches the caller as a runtime_error with
        // the text "conversion error".
        proc(u"getResourceLimit", {{u"resource", u"files"}});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "conversion error");
    }
    // A negative current limit and a missing rlim_max are both argument errors. Only the "files"
    // call above logs the conversion message.
    EXPECT_THROW(proc(u"setResourceLimit", {{u"resource", u"nofile"}, {u"rlim_cur", u"-5"}, {u"rlim_max", u"10"}}),
                 EBadModuleArgumentType);
    EXPECT_THROW(proc(u"setResourceLimit", {{u"resource", u"nofile"}, {u"rlim_cur", u"10"}}), EBadModuleArgumentType);
    auto failed = messages("modlib.conversionFromStringFailed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], R"("params":["eResource","files"])")) << failed[0];

    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // An unlimited value is shown as Number.POSITIVE_INFINITY, and the answer is an array literal
    // indexed with [0].
    auto text = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("Number.POSITIVE_INFINITY") : std::to_string(v); };
    const iastring expected = fromUtf8("[{rlim_cur:" + text(rl.rlim_cur) + ",rlim_max:" + text(rl.rlim_max) + "}][0]");
    // The resource name is matched in any letter case, and ofile reads the same limit as nofile.
    for (const char16_t* name : {u"nofile", u"NOFILE", u"ofile"}) {
        SCOPED_TRACE(toUtf8(name));
        EXPECT_EQ(proc(u"getResourceLimit", {{u"resource", name}}), expected);
    }
    EXPECT_EQ(proc(u"getAvailableResources"),
              u"[\"cpu\",\"fsize\",\"data\",\"stack\",\"core\",\"memlock\",\"nofile\",\"ofile\",\"nproc\",\"rss\",\"vmem\",\"as\",]");

    const iastring lower = fromUtf8(std::to_string(rl.rlim_cur - 1)), max = fromUtf8(text(rl.rlim_max));
    // An unlimited maximum is passed back as "Infinity".
    const iastring maxArg = rl.rlim_max == RLIM_INFINITY ? iastring(u"Infinity") : max;
    // The current limit is lowered by one and the maximum kept, so the call is allowed without
    // raising anything.
    EXPECT_EQ(proc(u"setResourceLimit", {{u"resource", u"nofile"}, {u"rlim_cur", lower}, {u"rlim_max", maxArg}}), u"OK");
    rlimit now{};
    getrlimit(RLIMIT_NOFILE, &now);
    EXPECT_EQ(now.rlim_cur, rl.rlim_cur - 1);
    // Above the maximum: the system's refusal, and nothing changes.
    if (rl.rlim_max != RLIM_INFINITY) {
        // "unlimited" is above a finite maximum, so the system refuses it and the call throws
        // ESyException.
        EXPECT_THROW(proc(u"setResourceLimit", {{u"resource", u"nofile"}, {u"rlim_cur", u"unlimited"}, {u"rlim_max", max}}),
                     ESyException);
    }
    // The original limits are put back so that later tests run with them.
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(PreviewProcessTest, StartingAndCancellingAreRefusedTheRestWorks) {
    const iastring c = child(u"/bin/true");
    for (const char16_t* m : {u"start", u"cancel"}) {
        SCOPED_TRACE(toUtf8(m));
        // In preview, start and cancel are refused, and the child stays TST_INITIAL.
        EXPECT_THROW(proc(m, {{u"index", c}}), EPreviewRefused);
    }
    EXPECT_EQ(proc(u"getStatus", {{u"index", c}}), u"TST_INITIAL");
    const iastring env = proc(u"newProcessEnvironment", {{u"current", u"false"}});
    // Setting up an environment still works in preview.
    EXPECT_EQ(proc(u"setEnvironmentVariable", {{u"index", env}, {u"name", u"X"}, {u"value", u"1"}}), u"ok");
}

}  // namespace
