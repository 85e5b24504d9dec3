// The texts of the argument-driven classes: argument maps and table dumps.
#include "osmod/module_fixture.h"
#include "osmod/tableengine.h"

namespace {

using testing_support::ModuleTest;

TEST_F(ModuleTest, ArgumentMapTextHidesEveryPasswordKey) {
    args_t args{{u"TableName", u"tX"}, {u"UserPassword", u"s3cret"}, {u"password2", u"x"}, {u"Empty", u""}};
    // Every key containing "password", in any case, has its value shown as "*...", and a key with
    // an empty value is left out. Each entry is followed by a space.
    EXPECT_EQ(argumentMapText(args), u"Argument map: TableName='tX' UserPassword='*...' password2='*...' ");
}

TEST_F(ModuleTest, TableDumpMarksTheCurrentRow) {
    // The last argument is the row to mark; a missing table gives a single text.
    EXPECT_EQ(tableDumpText(kdb(), u"tMissing", u"", 1), u"Table tMissing not found.");
    table(u"tRes", {u"Condition", u"Name", u"Password"},
          {{{u"Name", u"a"}, {u"Password", u"pw"}}, {{u"Name", u"b"}}, {{u"Condition", u"no"}, {u"Name", u"c"}}});
    // Rows count from 1, ">>" marks row 2, empty columns are left out, and the Password column is
    // masked.
    EXPECT_EQ(tableDumpText(kdb(), u"tRes", u"", 2),
              u"Content of table: tRes\n"
              u"  Row[1]    Name=\"a\" Password=\"*...\" \n"
              u">>Row[2]    Name=\"b\" \n"
              u"  Row[3]    Condition=\"no\" Name=\"c\" \n");
    // A condition appears in the heading, and the rows it excludes are left out but keep their
    // numbers.
    EXPECT_EQ(tableDumpText(kdb(), u"tRes", u"Name <> 'a'", 3),
              u"Content of table: tRes with condition: 'Name <> 'a''\n"
              u"  Row[2]    Name=\"b\" \n"
              u">>Row[3]    Condition=\"no\" Name=\"c\" \n");
}

}  // namespace

// ---- the engine's run, once, over a small probe class ------------------------------------

namespace {

// The exception type the probe class throws when a run fails; the tests catch it by this type.
struct EIaProbe {};

// probeDo is connected as the table run and evalTable as the table check, while note takes plain
// arguments.
#define CIAPROBE_METHODS(X) X(probeDo, TABLE, EXECUTESDO) X(evalTable, TABLE, EVALTABLE) X(note, ARGS)
KESTRUM_CONNECT(CIaProbe, u"iaxxcprobe", CIAPROBE_METHODS)

bool notBad(const iastring& v) { return v != u"bad"; }

// As the tests show, Name is checked by notBad when the table is evaluated, Outcome is
// upper-cased, so "fail" matches "FAIL", Result is always written back, and Asked only where it
// held "value(NEEDED)".
const CColumns kProbeColumns{{{u"Condition"},
                              {u"OpMode"},
                              {u"Name", CColumn::TEXT, CColumn::NEVER, notBad},
                              {u"Outcome", CColumn::UPPER},
                              {u"Result", CColumn::TEXT, CColumn::ALWAYS},
                              {u"Asked", CColumn::TEXT, CColumn::NEEDED}},
                             false};
// Table tPROBE with the area "executes", whose messages appear as "osmod.executes.*" in the
// trails.
const CTableTraits kProbeTraits{u"tPROBE", u"executes", u"EXECUTESDO", u"iaxxbprobe", kProbeColumns};

// Each row names its outcome: OK, FALSE (answers "false") or FAIL (reports and throws).
class CIaProbe : public CTableClass<CIaProbeConnect, EIaProbe> {
public:
    // The row columns and how they are read and written back come from kProbeTraits.
    CIaProbe() : CTableClass(kProbeTraits) {}
    // The Name of each row run, in run order, for the tests to compare.
    std::vector<iastring> ran;

protected:
    iastring note_impl(const args_t&) override { return u""; }
    iastring doRow(args_t& map) override {
        // A row with a false condition is skipped and never reaches ran.
        if (conditionFalse(map)) return skipRow(map);
        requireField(map, u"NAME");
        // Map keys are upper-case here, whatever case the table's columns use.
        ran.push_back(value(map, u"NAME"));
        map[u"RESULT"] = u"ran " + value(map, u"NAME");
        map[u"ASKED"] = u"answer";
        const iastring outcome = value(map, u"OUTCOME");
        if (outcome == u"FAIL") {
            message(areaId(u"callAndWaitAExecFailed"), KIND_ERROR, {value(map, u"NAME"), u""}, __LINE__);
            // A FAIL row reports its error first and then fails, which the engine handles
            // according to the break mode.
            fail();
        }
        // Any other outcome, including an empty one, answers "true".
        return outcome == u"FALSE" ? u"false" : u"true";
    }
};

class EngineRunTest : public ModuleTest {
protected:
    // Made after the host is configured: a class keeps the log book it found.
    std::unique_ptr<CIaProbe> probe;
    void SetUp() override {
        ModuleTest::SetUp();
        // A fresh probe for every test.
        probe = std::make_unique<CIaProbe>();
    }
    void rows(const std::vector<args_t>& r) { table(u"tPROBE", {u"Condition", u"OpMode", u"Name", u"Outcome", u"Result", u"Asked"}, r); }
    // Message ids with their kinds, and the flags of the transaction closes, in log order.
    std::vector<std::string> trail(std::size_t from = 0) {
        // The probe is destroyed before the log is read, so it is null after trail() until a test
        // makes a new one.
        probe.reset();
        std::vector<std::string> out;
        auto lines = logLines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            auto field = [&](const std::string& key) {
                // The value after "key": runs to the next comma or closing brace, and surrounding
                // quotes are stripped: "kind":103 gives "103" and "id":"x" gives "x".
                auto at = l.find("\"" + key + "\":");
                if (at == std::string::npos) return std::string();
                // Skips the two quotes and the colon around the key.
                at += key.size() + 3;
                auto end = l.find_first_of(",}", at);
                std::string v = l.substr(at, end - at);
                if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
                return v;
            };
            // Each message is given as its kind and id, and each transaction close as "txn" with
            // its flag.
            if (has(l, "\"type\":\"message\"")) out.push_back(field("kind") + " " + field("id"));
            if (has(l, "\"type\":\"txn\"")) out.push_back("txn " + field("flag"));
        }
        return out;
    }
};

TEST_F(EngineRunTest, RowsTimesBreakOnError) {
    const args_t ok{{u"Name", u"a"}}, fails{{u"Name", u"b"}, {u"Outcome", u"fail"}}, falseRow{{u"Name", u"c"}, {u"Outcome", u"false"}},
                 skipped{{u"Name", u"d"}, {u"Condition", u"No"}};
    const std::string failedRow = "103 osmod.executes.callAndWaitAExecFailed";
    struct Case {
        const char* name;
        std::vector<args_t> rows;
        const char16_t* breakOnError;
        std::vector<iastring> ran;
        bool throws;
        const char16_t* result;
        std::vector<std::string> trail;
    } cases[] = {
        {"all pass", {ok, skipped, ok}, u"", {u"a", u"a"}, false, u"true", {"100 osmod.executes.succeeded", "txn 0"}},
        {"stop at first failure", {ok, fails, ok}, u"", {u"a", u"b"}, true, nullptr,
         {failedRow, "103 osmod.executes.failed", "txn 1"}},
        {"failure reported at end", {fails, ok}, u"atEnd", {u"b", u"a"}, true, nullptr,
         {failedRow, "103 osmod.executes.failed", "txn 1"}},
        {"failure only logged", {fails, ok}, u"no", {u"b", u"a"}, false, u"true", {failedRow, "100 osmod.executes.failed", "txn 0"}},
        {"a false row fails the run", {falseRow, ok}, u"NO", {u"c", u"a"}, false, u"true", {"100 osmod.executes.failed", "txn 0"}},
        {"a false row stops it", {falseRow, ok}, u"", {u"c"}, true, nullptr, {"103 osmod.executes.failed", "txn 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new probe each case, since trail() destroys the previous one.
        probe = std::make_unique<CIaProbe>();
        // The log's length before the case, so the trail shows only its lines.
        const std::size_t mark = logLines().size();
        rows(c.rows);
        args_t args{{u"field(BREAKONERROR)", c.breakOnError}};
        if (c.throws) {
            EXPECT_THROW(probe->callMemberFunction(u"probeDo", args), EIaProbe);
        } else {
            EXPECT_EQ(probe->callMemberFunction(u"probeDo", args), c.result);
        }
        EXPECT_EQ(probe->ran, c.ran);
        EXPECT_EQ(trail(mark), c.trail);
    }
}

TEST_F(EngineRunTest, WriteBackFollowsTheDeclaredRules) {
    rows({{{u"Name", u"a"}, {u"Asked", u"value(NEEDED)"}}, {{u"Name", u"b"}, {u"Asked", u"kept"}}});
    // No arguments means the default break mode and no condition.
    EXPECT_EQ(probe->callMemberFunction(u"probeDo", {}), u"true");
    EXPECT_EQ(column(u"tPROBE", u"Result"), (std::vector<iastring>{u"ran a", u"ran b"}));
    // Asked is replaced only in the row that held "value(NEEDED)"; "kept" stays.
    EXPECT_EQ(column(u"tPROBE", u"Asked"), (std::vector<iastring>{u"answer", u"kept"}));
}

// More rows than are read at a time, selected by a condition that each row's write-back
// makes false: every row is run once and in order, and all write-backs stay.
TEST_F(EngineRunTest, LongSelectionsRunEachRowOnceWhileTheirWriteBacksLeaveIt) {
    std::vector<args_t> many;
    std::vector<iastring> names;
    // Each name is distinct and in order, so ran can be compared whole.
    for (int i = 0; i < 700; ++i) {
        names.push_back(u"n" + long_to_iastring(i));
        many.push_back({{u"Name", names.back()}});
    }
    rows(many);
    // Each row's write-back fills Result, so the condition no longer holds for rows already run.
    EXPECT_EQ(probe->callMemberFunction(u"probeDo", {{u"field(WHERECLAUSE)", u"Result IS NULL"}}), u"true");
    EXPECT_EQ(probe->ran, names);
    const auto results = column(u"tPROBE", u"Result");
    ASSERT_EQ(results.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(results[i], u"ran " + names[i]) << i;
}

TEST_F(EngineRunTest, EvalTableChecksDeclaredColumnsWithoutRunning) {
    rows({{{u"Name", u"a"}}, {{u"Name", u"bad"}}});
    // The "bad" name fails the column check under ATEND, and no row runs.
    EXPECT_THROW(probe->callMemberFunction(u"evalTable", {{u"field(BREAKONERROR)", u"ATEND"}}), EIaProbe);
    EXPECT_TRUE(probe->ran.empty());
    // Names are matched exactly here: a column the class does not know is not checked.
    table(u"tPROBE", {u"name"}, {{{u"name", u"bad"}}});
    EXPECT_EQ(probe->callMemberFunction(u"evalTable", {}), u"true");
}

TEST_F(EngineRunTest, AnUnreadableSelectionFailsWithTheDatabasesReason) {
    rows({{{u"Name", u"a"}}});
    // A condition on a column that does not exist throws the class's exception.
    EXPECT_THROW(probe->callMemberFunction(u"probeDo", {{u"field(WHERECLAUSE)", u"NoSuchColumn = 1"}}), EIaProbe);
    bool reason = false;
    // Some log line must say the selection could not be read and name the column.
    for (const auto& l : logLines()) reason |= has(l, "could not be read") && has(l, "NoSuchColumn");
    EXPECT_TRUE(reason);
}

}  // namespace
