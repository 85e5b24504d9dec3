/*
 * Fills a tOS_EXECUTES table through the fixture and runs CIaOsExecutes methods over it. Most rows
 * start /bin/sh -c, so a script's exit status becomes the program's return code. After each call
 * the tests read the ProgramReturnCode column, the returned string or thrown exception, and the
 * logged messages. Together they pin the rules for judging return codes against ProgramErrorCodes,
 * splitting ProgramArguments at ArgumentSeparator, BREAKONERROR, Condition skipping, OpMode,
 * WHERECLAUSE selection and a few process queries.
 */
#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

#include <filesystem>

namespace {

using testing_support::ModuleTest;

// Every rows call declares these columns, whatever subset of them a row actually fills.
const iastringlist kColumns{u"Condition",        u"OpMode",            u"ProgramName",      u"ProgramArguments",
                            u"ArgumentSeparator", u"ProgramReturnCode", u"ProgramErrorCodes"};

// "-c|" + script split at "|" yields two arguments, "-c" and the whole script, so blanks inside
// the script stay in one argument. For example, "exit 3" makes the program return 3.
args_t shellRow(const iastring& script, const iastring& errorCodes = u"", const iastring& opmode = u"CALLANDWAIT") {
    return {{u"OpMode", opmode},
            {u"ProgramName", u"/bin/sh"},
            {u"ProgramArguments", u"-c|" + script},
            {u"ArgumentSeparator", u"|"},
            {u"ProgramErrorCodes", errorCodes}};
}

class ExecutesTest : public ModuleTest {
protected:
    // Writes the rows into tOS_EXECUTES under kColumns; an absent cell stays unset in that row.
    void rows(const std::vector<args_t>& r) { table(u"tOS_EXECUTES", kColumns, r); }
    // Reads back ProgramReturnCode, one entry per row in table order.
    std::vector<iastring> returnCodes() { return column(u"tOS_EXECUTES", u"ProgramReturnCode"); }
};

TEST_F(ExecutesTest, ReturnCodesJudgedAgainstErrorCodes) {
    // Worked cases: "exit 3" against "1 2" passes since 3 is not listed, while "exit 2" fails. An
    // empty list rejects exit 1 and accepts exit 0. "0" listed rejects exit 0. "1  x 7" fails for
    // holding a non-number.
    struct {
        const char16_t* script;
        const char16_t* errorCodes;
        bool ok;
    } cases[] = {
        {u"exit 3", u"1 2", true}, {u"exit 2", u"1 2", false}, {u"exit 1", u"", false},
        {u"exit 0", u"", true},    {u"exit 0", u"0", false},   {u"exit 7", u"1  x 7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.script) + u" / " + c.errorCodes));
        rows({shellRow(c.script, c.errorCodes)});
        if (c.ok) {
            EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait"), u"true");
            // substr(5) drops "exit ", leaving the code the row must store, e.g. "exit 3" gives
            // "3".
            EXPECT_EQ(returnCodes()[0], iastring(c.script).substr(5));
        } else {
            EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait"));
            EXPECT_EQ(returnCodes()[0], u"") << "a failing row keeps its return code cell";
        }
    }
}

// A code list the row cannot be judged by fails the row before its program runs; read as
// no codes, "1,2" would let the program's 2 pass.
TEST_F(ExecutesTest, ErrorCodesThatAreNoNumbersFailTheRowBeforeItsProgramRuns) {
    // The script touches this file first, so its existence proves the program was started.
    const std::string ran = dir / "ran";
    // Each list holds something other than blank-separated numbers: a comma, letters, a tab, a
    // number with trailing letters, a lone sign, or a word among numbers.
    for (const char16_t* codes : {u"1,2", u"abc", u"1\t2", u"2abc", u"-", u"1 x 7"}) {
        SCOPED_TRACE(quillon::toUtf8(codes));
        rows({shellRow(u"touch " + quillon::fromUtf8(ran) + u"; exit 2", codes)});
        EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait"));
        // No file means the row failed before its program was started.
        EXPECT_FALSE(std::filesystem::exists(ran));
        EXPECT_EQ(returnCodes()[0], u"");
    }
    // Each of the six rows logs entryParameterNotValid once.
    EXPECT_EQ(messages("osmod.entryParameterNotValid").size(), 6u);
    // Signs are numbers' own; the same list under CALLANDCONTINUE is not read.
    rows({shellRow(u"exit 2", u"+2 -1")});
    // "+2 -1" is read as numbers. Exit 2 matches +2, so the row fails after running and logs
    // callAndWaitAExecFailed once.
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait"));
    EXPECT_EQ(messages("osmod.executes.callAndWaitAExecFailed").size(), 1u);
    // Under CALLANDCONTINUE through executesDo, the non-numeric list "1,2" does not fail the row.
    rows({shellRow(u"exit 0", u"1,2", u"CALLANDCONTINUE")});
    EXPECT_EQ(call(u"CIaOsExecutes", u"executesDo"), u"true");
}

TEST_F(ExecutesTest, ArgumentsSplitAtSeparatorNeverThroughAShell) {
    const iastring out = quillon::fromUtf8(dir / "args.txt");
    // The words reach the program as they stand: ';' and '$HOME' are interpreted by nothing.
    rows({{{u"ProgramName", u"/bin/sh"},
           {u"ProgramArguments", u"-c|printf '%s\\n' \"$@\" > " + out + u"|sh|a;b||$HOME"},
           {u"ArgumentSeparator", u"|"}}});
    EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait"), u"true");
    EXPECT_EQ(testing_support::readFile(quillon::toUtf8(out)), "a;b\n$HOME\n");

    // An empty separator means one blank.
    rows({{{u"ProgramName", u"/usr/bin/touch"}, {u"ProgramArguments", out + u".1  " + out + u".2"}}});
    EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait"), u"true");
    EXPECT_TRUE(std::filesystem::exists(quillon::toUtf8(out) + ".1"));
    EXPECT_TRUE(std::filesystem::exists(quillon::toUtf8(out) + ".2"));
}

TEST_F(ExecutesTest, BreakOnErrorDefaultStopsAtFirstFailedRow) {
    // The second row fails, so the third never runs and its cell stays empty while the first keeps
    // "0".
    rows({shellRow(u"exit 0"), shellRow(u"exit 1"), shellRow(u"exit 0")});
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait"));
    EXPECT_EQ(returnCodes(), (std::vector<iastring>{u"0", u"", u""}));
    auto failed = messages("osmod.executes.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], "\"kind\":103"));
    // The failure message carries the table's content, ending with the mode.
    EXPECT_TRUE(has(failed[0], "Content of table: tOS_EXECUTES")) << failed[0];
    EXPECT_TRUE(has(failed[0], "\"CALLANDWAIT\"]"));
    auto lines = logLines();
    ASSERT_GE(lines.size(), 2u);
    // The failed transaction close must be the very last log line.
    EXPECT_TRUE(has(lines.back(), R"("type":"txn","flag":1)")) << "the failed close is the last: " << lines.back();
}

TEST_F(ExecutesTest, BreakOnErrorNoAndAtEnd) {
    // Both later rows fail because an empty error list rejects any non-zero code.
    rows({shellRow(u"exit 0"), shellRow(u"exit 1"), shellRow(u"exit 4")});
    // Under NO the call still returns "true", and only one run-level failure of kind 100 is
    // logged.
    EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait", {{u"field(BREAKONERROR)", u"NO"}}), u"true");
    EXPECT_EQ(returnCodes(), (std::vector<iastring>{u"0", u"", u""}));
    auto failed = messages("osmod.executes.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], R"("kind":100,"id":"osmod.executes.failed","params":["tOS_EXECUTES","CALLANDWAIT"])"))
        << failed[0];

    rows({shellRow(u"exit 1"), shellRow(u"exit 0")});
    // The key is matched whatever its case and the value despite its leading blank, unlike
    // WHERECLAUSE below.
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait", {{u"field(BreakOnError)", u" atend"}}));
    EXPECT_EQ(returnCodes(), (std::vector<iastring>{u"", u"0"})) << "all rows run before the failure";
}

TEST_F(ExecutesTest, ConditionsAndEmptyRowsAreSkipped) {
    // Conditions "no" and "False" and a wholly empty row are all skipped; only the last row runs.
    rows({{{u"Condition", u"no"}, {u"ProgramName", u"/bin/false"}},
          {{u"Condition", u"False"}, {u"ProgramName", u"/bin/false"}},
          {},
          shellRow(u"exit 0")});
    EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait"), u"true");
    int skipped = 0;
    for (const auto& l : logLines())
        if (has(l, "\"text\":\"Nothing to do for ") && has(l, "Condition is false.")) ++skipped;
    EXPECT_EQ(skipped, 3);
    EXPECT_EQ(messages("osmod.executes.succeeded").size(), 1u);
}

TEST_F(ExecutesTest, ForcedModeAndRowModes) {
    const std::string marker = dir / "continued";
    rows({{{u"OpMode", u"CALLANDCONTINUE"}, {u"ProgramName", u"/bin/sh"}, {u"ProgramArguments", u"-c|exit 5"},
           {u"ArgumentSeparator", u"|"}, {u"ProgramErrorCodes", u"1"}}});
    // callAndWait waits even for a CALLANDCONTINUE row and stores its 5. Since 5 is not in "1",
    // the row passes.
    EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait"), u"true");
    EXPECT_EQ(returnCodes()[0], u"5") << "callAndWait waits whatever the row says";

    // executesDo accepts the mode in lower case and starts touch without reading its code.
    rows({{{u"OpMode", u"callandcontinue"}, {u"ProgramName", u"/usr/bin/touch"},
           {u"ProgramArguments", quillon::fromUtf8(marker)}, {u"ProgramReturnCode", u"keep"}}});
    EXPECT_EQ(call(u"CIaOsExecutes", u"executesDo"), u"true");
    EXPECT_EQ(returnCodes()[0], u"keep") << "a started program's code is not read";
    // The program is not waited for, so this polls up to 200 times 10 ms, about two seconds, for
    // the marker.
    for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) usleep(10000);
    EXPECT_TRUE(std::filesystem::exists(marker));

    rows({{{u"OpMode", u"RUN"}, {u"ProgramName", u"/bin/true"}}});
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"executesDo"));
    auto bad = messages("osmod.entryParameterNotValid");
    ASSERT_EQ(bad.size(), 1u);
    // The rejection names the upper-cased key, the given value and the allowed modes.
    EXPECT_TRUE(has(bad[0], R"("OPMODE","RUN"," CALLANDWAIT | CALLANDCONTINUE | EVALTABLE"])")) << bad[0];
}

TEST_F(ExecutesTest, MissingProgramFailsClearly) {
    rows({{{u"ProgramName", u"/nonexistent/program"}, {u"ProgramArguments", u"a b"}}});
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait"));
    auto failed = messages("osmod.executes.callAndWaitAExecFailed");
    ASSERT_EQ(failed.size(), 1u);
    // The message's parameters are the program name and the unsplit argument text; the log also
    // carries the system's reason.
    EXPECT_TRUE(has(failed[0], R"("params":["/nonexistent/program","a b"])")) << failed[0];
    bool reason = false;
    for (const auto& l : logLines()) reason |= has(l, "/nonexistent/program") && has(l, "No such file or directory");
    EXPECT_TRUE(reason);

    rows({{{u"OpMode", u"CALLANDCONTINUE"}, {u"ProgramName", u"/nonexistent/program"}}});
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"executesDo"));
    // A start failure under executesDo logs its own callAndContinueAExecFailed id.
    EXPECT_EQ(messages("osmod.executes.callAndContinueAExecFailed").size(), 1u);
}

TEST_F(ExecutesTest, EmptyProgramNameAndEvaluation) {
    rows({{{u"ProgramName", u""}, {u"ProgramArguments", u"x"}}});
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait"));
    auto empty = messages("osmod.executes.entryParameterEmpty");
    ASSERT_EQ(empty.size(), 1u);
    // An empty ProgramName is reported as entryParameterEmpty for PROGRAMNAME.
    EXPECT_TRUE(has(empty[0], R"("PROGRAMNAME",""])")) << empty[0];

    // evalTable judges rows without running them: "1 2" passes and "1 two" fails.
    rows({{{u"ProgramName", u"/bin/true"}, {u"ProgramErrorCodes", u"1 2"}}});
    EXPECT_EQ(call(u"CIaOsExecutes", u"evalTable"), u"true");
    rows({{{u"ProgramName", u"/bin/true"}, {u"ProgramErrorCodes", u"1 two"}}});
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"evalTable"));
    auto failed = messages("osmod.executes.failed");
    ASSERT_GE(failed.size(), 2u);
    // The row's own failure, then the run's.
    EXPECT_TRUE(has(failed[failed.size() - 2], "\"CHECKMAP\"]")) << failed[failed.size() - 2];
    EXPECT_TRUE(has(failed.back(), "\"EVALTABLE\"]"));

    // Rows that are not to be done are not judged: a placeholder row passes evaluation.
    rows({{{u"Condition", u"no"}, {u"ProgramErrorCodes", u"x"}}, {}, {{u"ProgramName", u"/bin/true"}}});
    EXPECT_EQ(call(u"CIaOsExecutes", u"evalTable"), u"true");
}

TEST_F(ExecutesTest, TableSelectionAndMissingTable) {
    // No table exists yet. The run fails, naming table and mode, and the database's own "no such
    // table" reason is logged.
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait"));
    auto failed = messages("osmod.executes.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], R"("params":["tOS_EXECUTES","CALLANDWAIT"])")) << failed[0];
    bool reason = false;
    for (const auto& l : logLines()) reason |= has(l, "Table tOS_EXECUTES could not be read: ") && has(l, "no such table");
    EXPECT_TRUE(reason) << "the key database's own reason is logged";

    rows({});
    // An empty table makes callAndWait return an empty string rather than "true".
    EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait"), u"");
    rows({shellRow(u"exit 1"), shellRow(u"exit 0")});
    // Only row 2, which exits 0, is selected, so the call passes despite row 1's exit 1; the
    // blanks around the clause are accepted.
    EXPECT_EQ(call(u"CIaOsExecutes", u"callAndWait", {{u"field(WHERECLAUSE)", u" rowid = 2 "}}), u"true");
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait", {{u"field(whereclause)", u"rowid = 2"}}))
        << "the key is matched exactly: all rows run";
    // The clause with an appended DELETE makes the call fail, and both rows still remain
    // afterwards.
    EXPECT_ANY_THROW(call(u"CIaOsExecutes", u"callAndWait", {{u"field(WHERECLAUSE)", u"rowid = 2; DELETE FROM tOS_EXECUTES"}}));
    EXPECT_EQ(returnCodes().size(), 2u);
}

TEST_F(ExecutesTest, ProcessQueries) {
    // The effective user id is returned as a decimal string.
    EXPECT_EQ(call(u"CIaOsExecutes", u"getCurrentUser"), long_to_iastring(geteuid()));
    EXPECT_EQ(call(u"CIaOsExecutes", u"getCurrentWorkingDirectory"),
              quillon::fromUtf8(std::filesystem::current_path().string()));
    setenv("KESTRUM_TEST_VAR", "v1", 1);
    // One named variable returns its value, while two names return an empty string.
    EXPECT_EQ(call(u"CIaOsExecutes", u"getCurrentEnv", {{u"KESTRUM_TEST_VAR", u""}}), u"v1");
    EXPECT_EQ(call(u"CIaOsExecutes", u"getCurrentEnv", {{u"KESTRUM_TEST_VAR", u""}, {u"PATH", u""}}), u"");
    EXPECT_EQ(call(u"CIaOsExecutes", u"getCurrentGroup", {{u"x", u"y"}}), u"");
    // A property set through the property manager is read back by getCurrentProperty.
    CMoObjects::getPropertyManager().setProperty(u"MY_PROP", u"value");
    EXPECT_EQ(call(u"CIaOsExecutes", u"getCurrentProperty", {{u"MY_PROP", u""}}), u"value");
}

}  // namespace
