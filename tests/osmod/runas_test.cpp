// CIaRunAsUser through the module: runs from named arguments and from t_CIARUNASUSER, as
// the installer's own user and as nobody, in a temporary system root.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

#include <gmock/gmock.h>

#include "osmod/iaxxhmodif.h"
#include "osmod/runas_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Every column rows() gives the table, in this order; a row's unset columns read back empty, as
// the codes() checks show for rows that never ran.
const iastringlist kColumns{u"Program",     u"ProgramName", u"ProgramArguments",       u"ProgramReturnCode",
                            u"LogFile",     u"Condition",   u"ArgumentSeparator",      u"Cwd",
                            u"SwitchEnvironment", u"UpdateStatus", u"SuppressParameterTrace", u"User",
                            u"Group",       u"Password",    u"ProgramErrorCodes",      u"ProgramSuccessCodes",
                            u"OpMode",      u"NoLogFile"};

// Each test gets a "start" directory, registered as INSTPARA_START_DIR; the log-file test shows
// that run logs without a LogFile land there.
class RunAsTest : public runas_test::RunAsFixture {
protected:
    void SetUp() override {
        // The base SetUp goes first because at() and kdb() work inside the temporary root and key
        // database it prepares.
        RunAsFixture::SetUp();
        std::filesystem::create_directory(at("start"));
        kdb().setValue(u"INSTPARA_START_DIR", p("start"));
    }
    // Calls the class's "run" method by name with a name-to-value map and returns its result text,
    // for example "0" for a program that exited with 0.
    iastring run(const args_t& args) { return call(u"CIaRunAsUser", u"run", args); }
    // A shell command as a run's arguments, "^^" separating them.
    static args_t shell(const std::string& script, args_t more = {}) {
        // The caller's map is taken by value, so its own keys stay, but Program, ProgramArguments
        // and ArgumentSeparator always end up as set here. "-c^^exit 2" splits at "^^" into "-c"
        // and "exit 2", so a script with spaces stays one argument; messages show it joined by
        // spaces as "/bin/sh -c exit 2".
        more[u"Program"] = u"/bin/sh";
        more[u"ProgramArguments"] = u"-c^^" + quillon::fromUtf8(script);
        more[u"ArgumentSeparator"] = u"^^";
        return more;
    }
    // Fills the table t_CIARUNASUSER (or the named one) with the columns of kColumns, one row for
    // each map.
    void rows(const std::vector<args_t>& r, const iastring& name = u"t_CIARUNASUSER") { table(name, kColumns, r); }
    // The return codes that table runs write back, one entry for each row in table order.
    std::vector<iastring> codes(const iastring& name = u"t_CIARUNASUSER") { return column(name, u"ProgramReturnCode"); }
    // Splits at newlines as std::getline does, so a final newline adds no empty entry: "a\nb\n"
    // gives {"a", "b"}.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    static std::vector<std::string> since(const std::vector<std::string>& all, std::size_t count) {
        // Keeps the entries from index count on, clamping count to the size: 5 entries and count 3
        // give the last 2, and a count past the end gives an empty vector, not an iterator past
        // the end.
        return {all.begin() + std::ptrdiff_t(std::min(count, all.size())), all.end()};
    }
};

TEST_F(RunAsTest, BadArgumentsAndAFalseConditionRunNothing) {
    // The truth value "maybe" is refused as an argument type before anything runs.
    EXPECT_THROW(run(shell("touch ran", {{u"NoLogFile", u"maybe"}})), EBadModuleArgumentType);
    // Neither Program nor ProgramName is given, so the run throws and reports the empty Program
    // checked below.
    EXPECT_THROW(run({{u"ProgramArguments", u"x"}}), EIaRunAsUser);
    EXPECT_EQ(run(shell("touch ran", {{u"Condition", u"no"}})), u"false");
    EXPECT_FALSE(there("ran"));
    // Only one such log line, from the third run; the runs above stopped before the condition was
    // judged.
    EXPECT_EQ(logsWith("Condition is false. Nothing todo.").size(), 1u);
    // Exactly one parameterEmpty message: the third run has no success codes but stops at its
    // false condition, before the warning about missing code lists seen in the next test.
    auto empty = messages("osmod.parameterEmpty");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(has(empty[0], R"("kind":103,"id":"osmod.parameterEmpty","params":["Program"])")) << empty[0];

    // ProgramName stands in for an empty Program.
    EXPECT_EQ(run({{u"ProgramName", u"/bin/true"}, {u"ProgramSuccessCodes", u"0"}}), u"0");
}

TEST_F(RunAsTest, ReturnCodesAreJudgedByTheCodeLists) {
    // Traced rules: a code in the success list succeeds and any other code fails ("0 1" with 2
    // fails). With only an error list, a listed code fails and any other succeeds. With both
    // lists, a code in neither (5 against "0" and "3") is accepted with no judgement logged. With
    // no list at all, every code succeeds.
    struct {
        const char16_t* success;
        const char16_t* error;
        int code;
        bool ok;
        const char* line;  // the judgement logged, "" for none
    } cases[] = {
        {u"0 1", u"", 1, true, "ProgramReturnCode='1' means success."},
        {u"0 1", u"", 2, false, "ProgramReturnCode='2' means error."},
        {u"0", u"3", 5, true, ""},
        {u"", u"1", 0, true, "ProgramReturnCode='0' means success."},
        {u"", u"1", 1, false, "ProgramReturnCode='1' means error."},
        {u"", u"", 7, true, ""},
    };
    for (const auto& c : cases) {
        // Names the case in any failure report from this loop iteration.
        SCOPED_TRACE("code " + std::to_string(c.code) + " success list '" + quillon::toUtf8(c.success) + "' error list '" +
                     quillon::toUtf8(c.error) + "'");
        // Logs and messages pile up over the loop, so counts taken before the run let since() keep
        // only what this case added.
        const auto judgedBefore = logsWith("ProgramReturnCode=").size();
        const auto failedBefore = messages("osmod.applicationFailed").size();
        const auto warnedBefore = messages("osmod.parameterEmpty").size();
        const iastring code = long_to_iastring(c.code);
        const args_t args = shell("exit " + std::to_string(c.code),
                                  {{u"NoLogFile", u"yes"}, {u"ProgramSuccessCodes", c.success}, {u"ProgramErrorCodes", c.error}});
        // A run judged a success returns the program's code as text, and one judged an error
        // throws.
        if (c.ok) EXPECT_EQ(run(args), code);
        else EXPECT_THROW(run(args), EIaRunAsUser);

        const auto judged = since(logsWith("ProgramReturnCode="), judgedBefore);
        // A case with an empty line expects no judgement logged at all.
        ASSERT_EQ(judged.size(), *c.line ? 1u : 0u);
        if (*c.line) {
            EXPECT_TRUE(has(judged[0], c.line)) << judged[0];
        }
        const auto failed = since(messages("osmod.applicationFailed"), failedBefore);
        ASSERT_EQ(failed.size(), c.ok ? 0u : 1u);
        if (!c.ok) {
            // The failure message names the command with its arguments joined by a space, not by
            // "^^", and then the code.
            EXPECT_TRUE(has(failed[0], "\"params\":[\"/bin/sh -c exit " + std::to_string(c.code) + "\",\"" +
                                           std::to_string(c.code) + "\"]"))
                << failed[0];
        }
        // Without any list the run is warned about, and every code succeeds.
        const auto warned = since(messages("osmod.parameterEmpty"), warnedBefore);
        // The warning comes only when both lists are empty, and it is kind 102, not the 103 of a
        // missing Program.
        ASSERT_EQ(warned.size(), *c.success || *c.error ? 0u : 1u);
        if (!warned.empty()) {
            EXPECT_TRUE(has(warned[0], R"("kind":102,"id":"osmod.parameterEmpty","params":["ProgramSuccessCodes"])"));
        }
    }
}

TEST_F(RunAsTest, MessagesShowTheCommandOrHideItsArguments) {
    // The run without SuppressParameterTrace gives the first message of each kind, and the one
    // with it gives the second.
    EXPECT_EQ(run(shell("exit 0", {{u"ProgramSuccessCodes", u"0"}, {u"LogFile", p("a.log")}})), u"0");
    EXPECT_EQ(run(shell("exit 0", {{u"ProgramSuccessCodes", u"0"}, {u"LogFile", p("b.log")}, {u"SuppressParameterTrace", u"yes"}})),
              u"0");
    auto returned = messages("osmod.applicationReturn");
    ASSERT_EQ(returned.size(), 2u);
    EXPECT_TRUE(has(returned[0], R"("params":["/bin/sh -c exit 0","0"])")) << returned[0];
    // With SuppressParameterTrace the arguments become "...", and this holds in both message kinds
    // checked.
    EXPECT_TRUE(has(returned[1], R"("params":["/bin/sh ...","0"])")) << returned[1];
    auto logged = messages("osmod.applicationLog");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(has(logged[0], "\"params\":[\"/bin/sh -c exit 0\",\"" + at("a.log") + "\"]")) << logged[0];
    EXPECT_TRUE(has(logged[1], "\"params\":[\"/bin/sh ...\",\"" + at("b.log") + "\"]")) << logged[1];
    // The raw argument text, with its separator, appears in no log line.
    EXPECT_THAT(allLogs(), Not(HasSubstr("/bin/sh -c^^exit 0")));
}

TEST_F(RunAsTest, LogFilesAreNamedForTheProgramAndEarlierOnesKept) {
    // Each script prints its own path as $0, so the log's text shows which program wrote it.
    for (const char* name : {"setup.exe", "instgui", "quillon"}) write(std::string("tools/") + name, "#!/bin/sh\necho \"$0 ran\"\n", 0755);
    struct {
        std::string program;
        std::string log;
    } cases[] = {
        {at("tools/setup.exe"), "start/setup.exe.log"},
        {at("tools/instgui"), "start/instgui.logfile"},
        {at("tools/quillon"), "start/quillon.logfile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(run({{u"Program", quillon::fromUtf8(c.program)}, {u"ProgramSuccessCodes", u"0"}}), u"0");
        EXPECT_EQ(read(c.log), c.program + " ran\n");
    }
    // A second run keeps the first one's log as a version.
    EXPECT_EQ(run({{u"Program", p("tools/setup.exe")}, {u"ProgramSuccessCodes", u"0"}, {u"ProgramArguments", u"again"}}), u"0");
    // The earlier log is kept under the name with ".~1~" added, not overwritten.
    EXPECT_EQ(read("start/setup.exe.log.~1~"), at("tools/setup.exe") + " ran\n");
    EXPECT_EQ(read("start/setup.exe.log"), at("tools/setup.exe") + " ran\n");

    // Without a start directory the log goes into the working directory, not into "/".
    kdb().setValue(u"INSTPARA_START_DIR", u"");
    EXPECT_EQ(run({{u"Program", p("tools/instgui")}, {u"ProgramSuccessCodes", u"0"}}), u"0");
    EXPECT_EQ(read("instgui.logfile"), at("tools/instgui") + " ran\n");
    // The log must not fall back to the filesystem root.
    EXPECT_FALSE(std::filesystem::exists("/instgui.logfile"));
}

TEST_F(RunAsTest, OutputReachesTheLogFileOrTheStatusNeverStdout) {
    struct {
        args_t args;
        // An empty log means NoLogFile is set; the case then only checks that stdout stays empty.
        const char* log;  // the file that must hold the output, "" for none
    } cases[] = {
        {{{u"LogFile", p("plain.log")}}, "plain.log"},
        {{{u"LogFile", p("shown.log")}, {u"UpdateStatus", u"yes"}}, "shown.log"},
        {{{u"NoLogFile", u"yes"}}, ""},
        {{{u"NoLogFile", u"yes"}, {u"UpdateStatus", u"yes"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        // The script writes one line to stdout and one to stderr, and both reach the same log in
        // that order.
        args_t args = shell("echo first; echo second >&2; exit 0", c.args);
        // Set after shell() because the case maps hold no ProgramSuccessCodes.
        args[u"ProgramSuccessCodes"] = u"0";
        ::testing::internal::CaptureStdout();
        // Only this run's output is captured; with or without UpdateStatus or a log file, the
        // installer's stdout must stay empty.
        EXPECT_EQ(run(args), u"0");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        if (*c.log) {
            EXPECT_EQ(read(c.log), "first\nsecond\n");
        }
    }
}

TEST_F(RunAsTest, TheWorkingDirectoryIsTheRunsAndComesBack) {
    std::filesystem::create_directory(at("work"));
    // The installer's own working directory, which every run below must leave unchanged.
    const auto installer = std::filesystem::current_path();
    EXPECT_EQ(run(shell("pwd", {{u"Cwd", p("work")}, {u"LogFile", p("pwd.log")}, {u"ProgramSuccessCodes", u"0"}})), u"0");
    // pwd prints the directory the program started in, so the log shows Cwd was applied.
    EXPECT_EQ(read("pwd.log"), at("work") + "\n");
    EXPECT_EQ(std::filesystem::current_path(), installer);

    // Also after a run that failed.
    EXPECT_THROW(run(shell("exit 1", {{u"Cwd", p("work")}, {u"NoLogFile", u"yes"}, {u"ProgramSuccessCodes", u"0"}})), EIaRunAsUser);
    EXPECT_EQ(std::filesystem::current_path(), installer);
    // A Cwd that does not exist throws ESyException, a different type from a failed program, and
    // the directory is still the installer's.
    EXPECT_THROW(run(shell("exit 0", {{u"Cwd", p("missing")}, {u"NoLogFile", u"yes"}})), ESyException);
    EXPECT_EQ(std::filesystem::current_path(), installer);
}

TEST_F(RunAsTest, AsNobodyWithACleanEnvironmentAndOnlyStandardDescriptors) {
    // Switching to nobody takes root; without it the test is skipped, not failed.
    if (!canRunAsNobody()) GTEST_SKIP() << "running as nobody needs root";
    // Set in the installer's environment only to check that the run does not receive it; it is
    // removed at once so later tests never see it.
    setenv("KESTRUM_INSTALLER_ONLY", "x", 1);
    const iastring id = run(shell("id -u; id -g; env | sort; ls /proc/$$/fd",
                                  {{u"User", u"nobody"}, {u"LogFile", p("id.log")}, {u"ProgramSuccessCodes", u"0"}}));
    unsetenv("KESTRUM_INSTALLER_ONLY");
    // The result is the shell's exit code; id shows who actually ran.
    EXPECT_EQ(id, u"0");
    // The sorted environment holds only these six variables, with no KESTRUM_INSTALLER_ONLY, and
    // PWD is the temporary root since no Cwd was given. The fd listing, of the shell's own
    // descriptors, shows just 0, 1 and 2.
    EXPECT_THAT(lines(read("id.log")),
                ElementsAre(std::to_string(nobodyUid), std::to_string(nobodyGid), "HOME=/nonexistent", "LOGNAME=nobody",
                            "PATH=/usr/bin:/bin", "PWD=" + dir.path().string(), "SHELL=/usr/sbin/nologin", "USER=nobody", "0", "1", "2"));
}

TEST_F(RunAsTest, PasswordsAreCheckedAndNeverShown) {
    if (!canRunAsNobody()) GTEST_SKIP() << "running as nobody needs root";
    const iastring canary = quillon::fromUtf8(runas_test::kCanary);
    ::chmod(at("start").c_str(), 0777);
    // The start directory was opened to every user just before, so nobody can create "ran" there;
    // its presence proves the run with the accepted password ran.
    EXPECT_EQ(run({{u"Program", u"/usr/bin/touch"}, {u"ProgramArguments", p("start/ran")}, {u"User", u"nobody"},
                   {u"Password", canary}, {u"ProgramSuccessCodes", u"0"}}),
              u"0");
    EXPECT_TRUE(there("start/ran"));

    // A wrong password for a real account and an account missing from the root's etc/passwd both
    // throw, and neither program runs.
    for (const char16_t* user : {u"nobody", u"kestrum-nouser"}) {
        SCOPED_TRACE(quillon::toUtf8(user));
        EXPECT_THROW(run({{u"Program", u"/usr/bin/touch"}, {u"ProgramArguments", p("start/wrong")}, {u"User", user},
                          {u"Password", u"Wrong-Canary-9"}, {u"ProgramSuccessCodes", u"0"}}),
                     EIaRunAsUser);
        EXPECT_FALSE(there("start/wrong"));
    }
    // The two refusals log different reasons: a password mismatch, and a user not found in the
    // temporary root's passwd file.
    EXPECT_EQ(logsWith("nobody: password does not match").size(), 1u);
    EXPECT_EQ(logsWith("user kestrum-nouser not found in " + at("etc/passwd")).size(), 1u);
    auto notStarted = messages("osmod.runas.programStartFailed");
    // One start-failure message for each refused run, naming only the program.
    ASSERT_EQ(notStarted.size(), 2u);
    EXPECT_TRUE(has(notStarted[0], R"("kind":103,"id":"osmod.runas.programStartFailed","params":["/usr/bin/touch"])"));

    // Nor from a table: its rows are logged with the password hidden.
    rows({{{u"Program", u"/bin/true"}, {u"User", u"nobody"}, {u"Password", canary}, {u"ProgramSuccessCodes", u"0"}}});
    EXPECT_EQ(call(u"CIaRunAsUser", u"executesDo"), u"true");
    // The logged row shows its password as "*...".
    EXPECT_EQ(logsWith("Password=*...").size(), 1u);
    const std::string logs = allLogs();
    // Neither password text appears anywhere in the log, for the named runs or for the table run.
    EXPECT_THAT(logs, Not(HasSubstr(runas_test::kCanary)));
    EXPECT_THAT(logs, Not(HasSubstr("Wrong-Canary-9")));
}

TEST_F(RunAsTest, InParallelTheResultIsTheProcessId) {
    if (!canRunAsNobody()) GTEST_SKIP() << "running as nobody needs root";
    // runParallel does not wait; it returns the process id, and sleep 30 keeps the process alive
    // long enough to inspect.
    const iastring pidText = call(u"CIaRunAsUser", u"runParallel", {{u"Program", u"/bin/sleep"}, {u"ProgramArguments", u"30"}, {u"User", u"nobody"}});
    ASSERT_TRUE(stringIsNumeral(pidText)) << quillon::toUtf8(pidText);
    const pid_t pid = pid_t(std::stol(quillon::toUtf8(pidText)));
    std::string uidLine;
    // The Uid line of /proc/<pid>/status lists the real, effective, saved and filesystem ids
    // separated by tabs; the process is killed right after the read so it does not outlive the
    // test.
    for (const auto& l : lines(testing_support::readFile("/proc/" + std::to_string(pid) + "/status")))
        if (l.rfind("Uid:", 0) == 0) uidLine = l;
    ::kill(pid, SIGKILL);
    EXPECT_THAT(uidLine, HasSubstr("\t" + std::to_string(nobodyUid) + "\t"));
    auto started = messages("osmod.applicationStarted");
    ASSERT_EQ(started.size(), 1u);
    // The started message names the full command with its arguments.
    EXPECT_TRUE(has(started[0], R"("params":["/bin/sleep 30"])")) << started[0];

    // Its output goes to the installer's stderr, never its stdout.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // No User here, so this one runs as the installer's own user.
    const iastring echo = call(u"CIaRunAsUser", u"runParallel", {{u"Program", u"/bin/echo"}, {u"ProgramArguments", u"parallel-line"}});
    // The status is filled by the waitpid that follows, which waits for the echo process so its
    // output is in before both captures are read.
    int status = 0;
    ::waitpid(pid_t(std::stol(quillon::toUtf8(echo))), &status, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("parallel-line"));
}

TEST_F(RunAsTest, TableStopsAtTheFirstFailedRowByDefault) {
    // The second row exits 1, outside its success list, and the third would leave a file behind if
    // it ran.
    rows({shell("exit 0", {{u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"yes"}}),
          shell("exit 1", {{u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"yes"}}),
          shell("touch third", {{u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"yes"}})});
    // try/catch instead of EXPECT_THROW so the exception's text can be checked too.
    try {
        call(u"CIaRunAsUser", u"executesDo");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "errors while handling table");
    }
    // The run stopped at the failed row, so the third never ran.
    EXPECT_FALSE(there("third"));
    // Only the first row gets its code written; the failed row and the row after it stay empty.
    EXPECT_EQ(codes(), (std::vector<iastring>{u"0", u"", u""})) << "the failed row is not written back";
    auto errors = messages("modlib.errors");
    ASSERT_EQ(errors.size(), 1u);
    // The report starts with the error count, 1, and holds a dump of the table.
    EXPECT_TRUE(has(errors[0], R"("kind":103,"id":"modlib.errors","params":["1",")")) << errors[0];
    EXPECT_TRUE(has(errors[0], "Content of table: t_CIARUNASUSER")) << errors[0];
    // The run's transaction closes as failed after the report.
    auto all = logLines();
    // If no report line is found, find_if gives end, the range is empty, and any_of then fails the
    // check.
    auto report = std::find_if(all.begin(), all.end(), [](const std::string& l) { return has(l, "modlib.errors"); });
    EXPECT_TRUE(std::any_of(report, all.end(), [](const std::string& l) { return has(l, R"("type":"txn","flag":1)"); }));
}

// "NO" runs every row and answers "false"; "atend" runs every row and throws only then.
TEST_F(RunAsTest, TableBreakOnErrorNoAndAtEnd) {
    struct {
        const char16_t* breakOnError;
        bool throws;
    } cases[] = {{u"NO", false}, {u"atend", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(c.breakOnError));
        // The previous case left "third" behind, so it is removed first for there() to mean this
        // case.
        std::filesystem::remove(at("third"));
        rows({shell("exit 0", {{u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"yes"}}),
              shell("exit 1", {{u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"yes"}}),
              shell("touch third", {{u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"yes"}})});
        // The engine takes the break mode from the key "field(BREAKONERROR)".
        const args_t args{{u"field(BREAKONERROR)", c.breakOnError}};
        if (c.throws) EXPECT_THROW(call(u"CIaRunAsUser", u"executesDo", args), std::runtime_error);
        else EXPECT_EQ(call(u"CIaRunAsUser", u"executesDo", args), u"false");
        EXPECT_TRUE(there("third"));
        // The failed row keeps the code its program returned.
        EXPECT_EQ(codes(), (std::vector<iastring>{u"0", u"1", u"0"}));
    }
    // Each of the two cases reports its one error once.
    EXPECT_EQ(messages("modlib.errors").size(), 2u);
}

TEST_F(RunAsTest, TableRowsInTheirModesWrittenBack) {
    // The first row runs in parallel, the second has a false condition, and the third gives only
    // ProgramName with a capitalised truth value.
    rows({{{u"Program", u"/bin/sh"}, {u"ProgramArguments", u"-c|touch parallel"}, {u"ArgumentSeparator", u"|"},
           {u"OpMode", u"CALLANDCONTINUE"}},
          {{u"Program", u"/bin/sh"}, {u"ProgramArguments", u"-c|touch skipped"}, {u"ArgumentSeparator", u"|"},
           {u"Condition", u"no"}},
          {{u"ProgramName", u"/bin/true"}, {u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"YES"}}});
    EXPECT_EQ(call(u"CIaRunAsUser", u"executesDo"), u"true");
    const auto result = codes();
    ASSERT_EQ(result.size(), 3u);
    // The parallel row's own file is not checked, since its process may still be running.
    EXPECT_TRUE(stringIsNumeral(result[0])) << "a parallel row's code is its process id";
    // A row skipped by its condition gets "false" as its code.
    EXPECT_EQ(result[1], u"false");
    EXPECT_EQ(result[2], u"0");
    EXPECT_FALSE(there("skipped"));
    // Every field goes back as the run saw it: defaults, truth values as true and false.
    EXPECT_EQ(column(u"t_CIARUNASUSER", u"OpMode"), (std::vector<iastring>{u"CALLANDCONTINUE", u"CALLANDWAIT", u"CALLANDWAIT"}));
    EXPECT_EQ(column(u"t_CIARUNASUSER", u"Condition"), (std::vector<iastring>{u"true", u"false", u"true"}));
    EXPECT_EQ(column(u"t_CIARUNASUSER", u"NoLogFile"), (std::vector<iastring>{u"false", u"false", u"true"}));
    // A row without ArgumentSeparator gets a single space written back.
    EXPECT_EQ(column(u"t_CIARUNASUSER", u"ArgumentSeparator"), (std::vector<iastring>{u"|", u"|", u" "}));
}

TEST_F(RunAsTest, TableRowsThatCannotBeReadFailAndKeepTheirText) {
    // The first row has an unknown OpMode and the second a value that is not a truth value; the
    // third is valid.
    rows({{{u"Program", u"/bin/true"}, {u"OpMode", u"CALLANDWAITS"}, {u"ProgramSuccessCodes", u"0"}},
          {{u"Program", u"/bin/true"}, {u"UpdateStatus", u"sometimes"}, {u"ProgramSuccessCodes", u"0"}},
          {{u"Program", u"/bin/true"}, {u"ProgramSuccessCodes", u"0"}, {u"NoLogFile", u"yes"}}});
    // With "NO" every row is tried and the run answers "false".
    EXPECT_EQ(call(u"CIaRunAsUser", u"executesDo", {{u"field(BREAKONERROR)", u"NO"}}), u"false");
    // A row that cannot be read keeps its faulty text and gets nothing else written back: row 1
    // has no UpdateStatus and row 2 no OpMode. Only the valid row 3 gets the default CALLANDWAIT
    // and "false".
    EXPECT_EQ(column(u"t_CIARUNASUSER", u"OpMode"), (std::vector<iastring>{u"CALLANDWAITS", u"", u"CALLANDWAIT"}));
    EXPECT_EQ(column(u"t_CIARUNASUSER", u"UpdateStatus"), (std::vector<iastring>{u"", u"sometimes", u"false"}));
    auto conversion = messages("modlib.conversionFromStringFailed");
    ASSERT_EQ(conversion.size(), 1u);
    EXPECT_TRUE(has(conversion[0], R"("kind":103,"id":"modlib.conversionFromStringFailed","params":["eOpMode","CALLANDWAITS"])"));
    auto bad = messages("utlmod.boolRequired");
    ASSERT_EQ(bad.size(), 1u);
    // The bad value is placed by column, text and a row number that counts from 1.
    EXPECT_TRUE(has(bad[0], R"("params":["UpdateStatus","sometimes","row 2 of t_CIARUNASUSER"])")) << bad[0];
    auto errors = messages("modlib.errors");
    ASSERT_EQ(errors.size(), 1u);
    // Two rows failed, so the report's count is 2.
    EXPECT_TRUE(has(errors[0], R"("params":["2",)")) << errors[0];
}

TEST_F(RunAsTest, TableNameConditionAndSingleRows) {
    // These rows have no code lists, so every code succeeds.
    rows({shell("touch one", {{u"NoLogFile", u"yes"}}), shell("touch two", {{u"NoLogFile", u"yes"}})}, u"tSteps");
    // TableWhere selects only the second row, so the first neither runs nor gets a code.
    EXPECT_EQ(call(u"CIaRunAsUser", u"executesDo", {{u"TableName", u"tSteps"}, {u"TableWhere", u"rowid = 2"}}), u"true");
    EXPECT_FALSE(there("one"));
    EXPECT_TRUE(there("two"));
    EXPECT_EQ(codes(u"tSteps"), (std::vector<iastring>{u"", u"0"}));

    // A missing table throws a database exception, not the class's own, and reports the failed
    // access once.
    EXPECT_THROW(call(u"CIaRunAsUser", u"executesDo", {{u"TableName", u"tMissing"}}), EKdException);
    EXPECT_EQ(messages("utlmod.keyDbAccessFailed").size(), 1u);

    // executesDoSingle runs one row built from the arguments and answers "true".
    EXPECT_EQ(call(u"CIaRunAsUser", u"executesDoSingle", shell("touch single", {{u"NoLogFile", u"yes"}})), u"true");
    EXPECT_TRUE(there("single"));
    // An unknown OpMode in a single row throws.
    EXPECT_THROW(call(u"CIaRunAsUser", u"executesDoSingle", shell("exit 0", {{u"OpMode", u"LATER"}})), std::runtime_error);
}

TEST_F(RunAsTest, ADisabledClassRunsNothing) {
    // While this variable is set, every entry point of the class returns an empty text and nothing
    // runs.
    setenv("MODULE_DISABLE_CIaRunAsUser", "0", 1);
    rows({shell("touch from-table", {{u"NoLogFile", u"yes"}})});
    const iastring results[] = {run(shell("touch ran", {{u"NoLogFile", u"yes"}})),
                                call(u"CIaRunAsUser", u"runParallel", shell("touch ran")),
                                call(u"CIaRunAsUser", u"executesDo"),
                                call(u"CIaRunAsUser", u"executesDoSingle", shell("touch ran"))};
    // Unset before the checks so that a failing expectation cannot leave the class disabled for
    // later tests.
    unsetenv("MODULE_DISABLE_CIaRunAsUser");
    for (const auto& r : results) EXPECT_EQ(r, u"");
    EXPECT_FALSE(there("ran"));
    EXPECT_FALSE(there("from-table"));
}

TEST_F(RunAsTest, APreviewRunsNothingAndWritesNothingBack) {
    // The second row's OpMode is unknown, so its plan line reports a problem instead of a run.
    rows({shell("touch from-table", {{u"NoLogFile", u"yes"}}), {{u"Program", u"/bin/true"}, {u"OpMode", u"SOMETIME"}}});
    // The existing instances are destroyed so the class is made anew under the preview
    // configuration.
    for (auto* f : CClassRegistry::instance().all()) f->destroyInstance();
    CHostConfig preview = CMoObjects::config();
    preview.preview = true;
    CMoObjects::configure(preview);

    ::testing::internal::CaptureStdout();
    // In preview, even the table with a faulty row answers "true".
    EXPECT_EQ(call(u"CIaRunAsUser", u"executesDo"), u"true");
    EXPECT_EQ(run(shell("touch ran", {{u"User", u"nobody"}})), u"true");
    EXPECT_EQ(call(u"CIaRunAsUser", u"runParallel", {{u"ProgramArguments", u"x"}}), u"true");
    // Each planned action is one stdout line: "~" for a run that would happen and "!" for one that
    // could not.
    const auto plans = lines(::testing::internal::GetCapturedStdout());
    EXPECT_FALSE(there("from-table"));
    EXPECT_FALSE(there("ran"));
    // Nothing is written back to the table in preview.
    EXPECT_EQ(codes(), (std::vector<iastring>{u"", u""}));
    ASSERT_EQ(plans.size(), 4u);
    EXPECT_EQ(plans[0], "~ CIaRunAsUser row 1 CALLANDWAIT /bin/sh: would run /bin/sh -c touch from-table");
    EXPECT_THAT(plans[1], HasSubstr("! CIaRunAsUser row 2 SOMETIME /bin/true: ")) << plans[1];
    // Direct calls show row 0, and a User is named in the plan.
    EXPECT_EQ(plans[2], "~ CIaRunAsUser row 0 CALLANDWAIT /bin/sh: would run /bin/sh -c touch ran as the user nobody");
    // runParallel shows CALLANDCONTINUE and its missing Program, but still answers "true" in
    // preview.
    EXPECT_THAT(plans[3], HasSubstr("! CIaRunAsUser row 0 CALLANDCONTINUE : The parameter Program is empty.")) << plans[3];
}

}  // namespace
