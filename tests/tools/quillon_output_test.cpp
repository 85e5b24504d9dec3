// What the program writes: secrets never, failures always, every line of the log its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "support/quillon_run.h"

using testing_support::Outcome;
using testing_support::quillon;
using testing_support::readFile;
using testing_support::sqlite;
using testing_support::TempDir;

namespace {

// Runs the program on small SQLite key databases in a fresh temporary directory and searches its
// stdout, stderr, text log and JSON log. The tests check that values in password fields appear
// only masked, that writes to a full device end the run with status 1 and a message, and that a
// large failing table gives a one-line report while the log keeps every row. They also check that
// control characters in values are escaped, and that a refused write-back leaves the row as it
// was. kNodes has one %s where extra column definitions go.
const char* kNodes =
    "CREATE TABLE tOS_NODES (Condition TEXT, OpMode TEXT, NodeName TEXT, NodeType TEXT, NodeTarget TEXT, "
    "NodePermission TEXT, Recursive TEXT, CopyIfNewer TEXT, NodeSize TEXT, NodeMountPointFreeSpace TEXT, "
    "NodeMountPointUsedSpace TEXT%s);\n";

std::string nodesTable(const std::string& extraColumns = "") {
    char buf[512];
    // The result is cut to what fits in 512 bytes, so kNodes plus the extra columns must stay
    // below that.
    std::snprintf(buf, sizeof buf, kNodes, extraColumns.c_str());
    return buf;
}

// Every output of a run, for searching.
std::string everything(const TempDir& dir, const Outcome& r) {
    std::string all = r.out + r.err;
    // quillon.log is read even though no case names it, while q.jsonl exists only when --log-json
    // is given.
    for (const char* f : {"quillon.log", "q.jsonl"})
        if (std::filesystem::exists(dir / f)) all += readFile(dir / f);
    return all;
}

// Each case puts CANARY values into password-named arguments or columns, in both matching and
// failing paths. No output may contain CANARY, yet each must show "*...".
TEST(QuillonOutput, SecretsReachNoOutput) {
    struct {
        const char* name;
        const char* sql;   // tables for the call
        const char* call;  // after "call"
    } cases[] = {
        {"checkIf, matching", "", "CIaOsCheck checkIf 'field(PATTERN1)=*' 'field(USERPASSWORD)=CANARY-1'"},
        {"checkIf, failing", "",
         "CIaOsCheck checkIf 'field(PATTERN1)=x*' 'UserPassword=CANARY-2' 'DbPassword=xCANARY-3' 'field(BREAKONERROR)=ATEND'"},
        {"evalMap", "", "CIaOsNodes evalMap OpMode=BOGUS NodeName=x 'UserPassword=CANARY-4' 'dbpassword=CANARY-5'"},
        {"wait", "", "CIaOsCheck wait 'Password=CANARY-6'"},
        {"failing table row",
         "INSERT INTO tOS_NODES (OpMode, NodeName, DbPassword, UserPassword) VALUES ('COPY', 'missing/node', 'CANARY-7', 'CANARY-8');",
         "CIaOsNodes nodesDo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directories(dir / "root");
        sqlite(dir / "k.sqlite", nodesTable(", DbPassword TEXT, UserPassword TEXT") + c.sql);
        Outcome r = quillon(dir, std::string("--trace --kdb k.sqlite --root root --log-json q.jsonl call ") + c.call);
        const std::string all = everything(dir, r);
        // gtest builds the message only when the check fails, i.e. when CANARY was found, and then
        // shows up to 200 characters before it.
        EXPECT_EQ(all.find("CANARY"), std::string::npos) << all.substr(all.find("CANARY") - std::min<std::size_t>(all.find("CANARY"), 200), 300);
        EXPECT_NE(all.find("*..."), std::string::npos) << "the secret is shown masked";
    }
}

// /dev/full rejects every write with no space left on the device; each case sends one output
// there, and the run must fail naming that output.
TEST(QuillonOutput, OutputThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    struct {
        const char* args;
        const char* report;
    } cases[] = {
        {"call CIaOsCheck checkIf 'field(PATTERN1)=*' v=x >/dev/full", "quillon: stdout: No space left on device"},
        {"--log /dev/full call CIaOsCheck checkIf 'field(PATTERN1)=*' v=x", "quillon: log /dev/full: No space left on device"},
        {"--log-json /dev/full call CIaOsCheck checkIf 'field(PATTERN1)=*' v=x", "quillon: log /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = quillon(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    }
}

TEST(QuillonOutput, ReportOfALargeTableIsOneShortLineNamingTheCause) {
    TempDir dir;
    const std::string file = dir / "file";
    testing_support::writeFile(file, "x");
    // 3000 rows whose Condition is 'NO', with random names, enlarge the table. Row 3001 then asks
    // for a directory under a regular file, so its mkdir fails.
    std::string sql = nodesTable() + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                     "INSERT INTO tOS_NODES (Condition, OpMode, NodeName) SELECT 'NO', 'CREATE', "
                                     "'/skipped/' || i || '/' || hex(randomblob(20)) FROM n;\n"
                                     "INSERT INTO tOS_NODES (OpMode, NodeName, NodeType) VALUES ('CREATE', '" + file + "/sub', 'DIRECTORY');";
    sqlite(dir / "k.sqlite", sql);
    Outcome r = quillon(dir, "--kdb k.sqlite call CIaOsNodes nodesDo");
    EXPECT_EQ(r.status, 1);
    // The whole report must be one line under 2500 bytes, naming the OS error and the table, while
    // the log keeps row 3001 in full.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 2000);
    EXPECT_LT(r.err.size(), 2500u);
    EXPECT_NE(r.err.find("could not be created. (mkdir("), std::string::npos) << "the OS's words: " << r.err;
    EXPECT_NE(r.err.find("Content of table: tOS_NODES"), std::string::npos) << r.err;
    EXPECT_NE(readFile(dir / "quillon.log").find("Row[3001] OpMode=\"CREATE\" NodeName=\"" + file + "/sub\""), std::string::npos)
        << "the log holds the whole table";
}

TEST(QuillonOutput, ValuesCannotForgeLogLines) {
    TempDir dir;
    std::filesystem::create_directories(dir / "root");
    const std::string forged = "2001-01-01T00:00:00.000Z MSG 100 CIaOsNodes forged";
    // The NodeName holds a newline followed by text shaped like a log line, then a carriage return
    // and an escape byte.
    sqlite(dir / "k.sqlite", nodesTable() + "INSERT INTO tOS_NODES (OpMode, NodeName) VALUES ('COPY', '" + (dir / "a") + "' || char(10) || '" +
                                 forged + "' || char(13) || char(27) || 'x');");
    Outcome r = quillon(dir, "--kdb k.sqlite --root root --log-json q.jsonl call CIaOsNodes nodesDo");
    EXPECT_EQ(r.status, 1);
    const std::string log = readFile(dir / "quillon.log");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        // No log line may start like the embedded text, and none may hold a raw CR or ESC.
        EXPECT_NE(line.rfind("2001-", 0), 0u);
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos);
    }
    EXPECT_NE(log.find("/a\\n" + forged + "\\r\\x1bx"), std::string::npos) << "escaped where the value stands";
    EXPECT_NE(readFile(dir / "q.jsonl").find("/a\\n" + forged + "\\r\\u001bx"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(QuillonOutput, RowIsWrittenBackWholeOrNotAtAll) {
    TempDir dir;
    std::filesystem::create_directories(dir / "d");
    sqlite(dir / "k.sqlite",
           nodesTable() +
               "INSERT INTO tOS_NODES (OpMode, NodeName, NodeSize, NodeMountPointFreeSpace) VALUES "
               "('GETINFO', '" + (dir / "d") + "', 'value(NEEDED)', 'value(NEEDED)');\n"
               "CREATE TRIGGER refuse BEFORE UPDATE OF NodeMountPointFreeSpace ON tOS_NODES "
               "BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END;");
    Outcome r = quillon(dir, "--kdb k.sqlite call CIaOsNodes getInfo");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(readFile(dir / "quillon.log").find("refused by a trigger"), std::string::npos) << "SQLite's own text";
    EXPECT_EQ(sqlite(dir / "k.sqlite", "SELECT NodeSize || ',' || NodeMountPointFreeSpace FROM tOS_NODES;"),
              "value(NEEDED),value(NEEDED)\n");
}

}  // namespace

namespace {

TEST(QuillonOutput, WriteBackIntoAViewNamesSqlitesText) {
    TempDir dir;
    sqlite(dir / "k.sqlite",
           "CREATE TABLE base (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT, ArgumentSeparator TEXT, "
           "ProgramReturnCode TEXT, ProgramErrorCodes TEXT);\n"
           "INSERT INTO base (ProgramName) VALUES ('/bin/true');\n"
           "CREATE VIEW tOS_EXECUTES AS SELECT * FROM base;");
    Outcome r = quillon(dir, "--kdb k.sqlite call CIaOsExecutes callAndWait");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("update of tOS_EXECUTES: cannot modify tOS_EXECUTES because it is a view"), std::string::npos) << r.err;
}

}  // namespace
