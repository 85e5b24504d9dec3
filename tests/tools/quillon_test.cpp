// The host program's contract, driven as a user drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/quillon_run.h"
#include "support/program.h"
#include "support/tempdir.h"

using testing_support::Outcome;
using testing_support::quillon;
using testing_support::TempDir;

namespace {

TEST(Quillon, UsageInformationAndListings) {
    TempDir dir;
    // out is looked for in stdout when the status is 0 and in stderr otherwise. Status 2 marks
    // usage errors found before anything runs. The module that cannot be loaded gives status 1.
    struct {
        const char* args;
        int status;
        const char* out;  // expected part of stdout, or of stderr for errors
    } cases[] = {
        {"--help", 0, "call CLASS METHOD"},
        {"--version", 0, "642"},
        {"", 2, "no command given"},
        {"--bogus classes", 2, "unknown option --bogus"},
        {"frobnicate", 2, "unknown command"},
        {"complete-pending now", 2, "complete-pending takes no arguments"},
        {"--preview complete-pending", 2, "complete-pending has no preview"},
        {"call NoSuchClass x", 2, "unknown class NoSuchClass"},
        {"call CIaOsCheck", 2, "needs a class and a method"},
        {"call CIaOsCheck checkIf notakeyvalue", 2, "not KEY=VALUE"},
        {"classes", 0, "CIaOsExecutes\n"},
        {"methods CIaOsCheck", 0, "abortInstallation\ncheckIf\nwait\n"},
        {"--module /nonexistent/kestrum.so classes", 1, "/nonexistent/kestrum.so: cannot open shared object file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = quillon(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // A partial match is enough, so help and listings may hold more than the expected text.
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.out), std::string::npos) << r.out << r.err;
    }
}

TEST(Quillon, CallPrintsResultOrReportsTheException) {
    TempDir dir;
    // checkIf matches value=abc against the pattern a* given in field PATTERN1, and prints its
    // result "true".
    Outcome ok = quillon(dir, "call CIaOsCheck checkIf 'field(PATTERN1)=a*' value=abc");
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "true\n");

    // xyz does not match: nothing goes to stdout, the status is 1, and stderr starts with
    // "quillon: Class.method: ExceptionType: ".
    Outcome failed = quillon(dir, "call CIaOsCheck checkIf 'field(PATTERN1)=a*' value=xyz");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.rfind("quillon: CIaOsCheck.checkIf: EIaOsCheck: ", 0), 0u) << failed.err;

    // The method name differs from checkIf only in case, so it is unknown. The report names
    // std::domain_error and stays on one line.
    Outcome unknown = quillon(dir, "call CIaOsCheck checkif");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err.rfind("quillon: CIaOsCheck.checkif: std::domain_error: ", 0), 0u) << unknown.err;
    EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << "one line on stderr";

    // A value that itself holds '=' is accepted, and the call prints an empty line.
    Outcome split = quillon(dir, "call CIaOsExecutes getCurrentEnv 'KESTRUM_X=a=b'");
    EXPECT_EQ(split.status, 0);
    EXPECT_EQ(split.out, "\n");
    // Every call in this test shares dir's default log, so the failed checkIf above must have left
    // its message 103 there.
    EXPECT_NE(testing_support::readFile(dir / "quillon.log").find("MSG 103 CIaOsCheck osmod.check.failed"), std::string::npos);
}

TEST(Quillon, TableFailureIsOneLineOnStderrAndTheTableKeepsItsCodes) {
    TempDir dir;
    const std::string db = dir / "k.sqlite";
    // The first row exits 3, which is not among its error codes "1 2", so its code is written
    // back. The second row exits 2, which is among them, so the step fails there.
    const std::string sql =
        "CREATE TABLE tOS_EXECUTES (Condition TEXT, OpMode TEXT, ProgramName TEXT, ProgramArguments TEXT, "
        "ArgumentSeparator TEXT, ProgramReturnCode TEXT, ProgramErrorCodes TEXT);"
        "INSERT INTO tOS_EXECUTES (ProgramName, ProgramArguments, ArgumentSeparator, ProgramErrorCodes) VALUES "
        "('/bin/sh', '-c|exit 3', '|', '1 2'), ('/bin/sh', '-c|exit 2', '|', '1 2'), ('/bin/true', '', '', '');";
    // The SQL is passed in double quotes to the sqlite3 shell, so the single-quoted values inside
    // it arrive unchanged.
    ASSERT_EQ(std::system(("sqlite3 '" + db + "' \"" + sql + "\"").c_str()), 0);
    Outcome r = quillon(dir, "--kdb k.sqlite --log-json q.jsonl call CIaOsExecutes callAndWait");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("quillon: CIaOsExecutes.callAndWait: EIaOsExecutes: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line, though the text carries a table: " << r.err;
    EXPECT_NE(r.err.find("Content of table: tOS_EXECUTES Row[1]"), std::string::npos) << r.err;

    // group_concat, with '-' for NULL, gives all three ProgramReturnCode cells in one line in row
    // order.
    FILE* p = popen(("sqlite3 '" + db + "' 'SELECT group_concat(ifnull(ProgramReturnCode, \"-\"), \",\") FROM tOS_EXECUTES'").c_str(), "r");
    char buf[64] = {};
    ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
    pclose(p);
    // The failing row's code is not written, and the third row never runs.
    EXPECT_EQ(std::string(buf), "3,-,-\n") << "the failing row keeps its cell; the third row is not visited";
}

TEST(Quillon, CorruptKeyDatabaseIsReportedAndLeftUntouched) {
    TempDir dir;
    // The junk is text followed by 2000 bytes of 'z', far from any SQLite header.
    const std::string junk = "this is not a database, just some text\n" + std::string(2000, 'z');
    testing_support::writeFile(dir / "keydb.sqlite", junk);
    // With no --kdb, the default keydb.sqlite in dir is opened.
    Outcome r = quillon(dir, "call CIaOsExecutes callAndWait");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("file is not a database"), std::string::npos) << r.err;
    // The file must be byte for byte what was written: neither rewritten nor truncated.
    EXPECT_EQ(testing_support::readFile(dir / "keydb.sqlite"), junk);
}

TEST(Quillon, PropertiesAndJsonLog) {
    TempDir dir;
    // -D sets a property that getCurrentProperty reads back. The empty value after MY_PROP= only
    // names the key.
    Outcome r = quillon(dir, "-D MY_PROP=hello --log-json q.jsonl call CIaOsExecutes getCurrentProperty MY_PROP=");
    EXPECT_EQ(r.out, "hello\n");
    Outcome exe = quillon(dir, "call CIaOsExecutes getCurrentProperty QUILLON_EXE_DIR=");
    // QUILLON_EXE_DIR is the directory of the binary that runs, here the build's bin.
    EXPECT_EQ(exe.out, KESTRUM_BUILD_DIR "/bin\n");
    Outcome check = quillon(dir, "--log-json q.jsonl call CIaOsCheck checkIf 'field(PATTERN1)=*' v=x");
    EXPECT_EQ(check.out, "true\n");
    // The JSON log is appended to by both runs that name q.jsonl, and must hold a transaction
    // record with flag 0.
    EXPECT_NE(testing_support::readFile(dir / "q.jsonl").find(R"("type":"txn","flag":0)"), std::string::npos);
}

// One system root for a run, named once: by --root or as the property QUILLON_ROOT, checked
// either way, and the same for a preview.
TEST(Quillon, TheSystemRootIsNamedOnceAndPreviewsUseIt) {
    TempDir dir;
    std::filesystem::create_directories(dir / "root/etc");
    std::filesystem::create_directories(dir / "other");
    const std::string root = dir / "root";
    // There are two bad ways to name the root: --root together with a different QUILLON_ROOT, and
    // a QUILLON_ROOT that does not exist. Each is a usage error with status 2, and nothing reaches
    // stdout.
    for (const std::string& bad : {"--root " + root + " -D QUILLON_ROOT=" + dir / "other", "-D QUILLON_ROOT=" + dir / "missing"}) {
        Outcome r = quillon(dir, bad + " call CIaOsSystem getSpecialPath which=WINDOWS");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.out, "") << bad;
    }
    // With and without --preview, the special path printed starts with the root given as the
    // property.
    for (const char* preview : {"", "--preview "}) {
        Outcome r = quillon(dir, std::string(preview) + "-D QUILLON_ROOT=" + root + " call CIaOsSystem getSpecialPath which=WINDOWS");
        EXPECT_EQ(r.out.substr(0, root.size()), root) << preview << r.out << r.err;
    }
}

// A call that fails prints nothing on stdout, a preview's counts neither; a name typed with
// a line break or at length keeps the report on one short line.
TEST(Quillon, AFailedCallLeavesStdoutEmptyAndItsReportOneLine) {
    TempDir dir;
    testing_support::writeFile(dir / "target.txt", "original");
    // A preview of a file write fails with status 1 instead of writing, and the file keeps its
    // content.
    Outcome write = quillon(dir, "--preview call CIaOsAdaptions getFileFromString FileName=" + dir / "target.txt" +
                                     " StringToWrite=CHANGED");
    EXPECT_EQ(write.status, 1);
    EXPECT_EQ(write.out, "");
    EXPECT_EQ(testing_support::readFile(dir / "target.txt"), "original") << "a preview writes nothing";
    // "bogus(" is a syntax error in the WHERE clause, so even a preview fails before printing
    // counts.
    Outcome bad = quillon(dir, "--preview call CIaOsExecutes callAndWait 'field(WHERECLAUSE)=bogus('");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    // The shell sends stderr into the pipe and stdout to /dev/null, so wc -l counts the lines of
    // the report for a method name holding a line break. "; true" keeps the shell's status out of
    // it.
    Outcome name = quillon(dir, "call CIaOsCheck \"$(printf 'x\\ny')\" 2>&1 >/dev/null | wc -l; true");
    EXPECT_EQ(name.out, "1\n");
    // The method name is "m" followed by 5000 'A's, made from zero bytes turned into 'A' by tr.
    // The report must stay under 2000 bytes.
    Outcome longName = quillon(dir, "call CIaOsCheck m$(head -c 5000 /dev/zero | tr '\\0' A)");
    EXPECT_LT(longName.err.size(), 2000u);
}

TEST(Quillon, ResolveTimeoutIsWholeSeconds) {
    TempDir dir;
    // 0 and 3601 lie outside 1 to 3600, abc and 1.5 are not whole numbers, and an empty value is
    // refused too. Each fails the run with status 1 before the call prints anything.
    for (const char* bad : {"0", "abc", "3601", "1.5", ""}) {
        SCOPED_TRACE(bad);
        Outcome r = quillon(dir, std::string("-D QUILLON_RESOLVE_TIMEOUT=") + bad + " call CIaOsHosts getRamMb");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("QUILLON_RESOLVE_TIMEOUT must be a whole number of seconds from 1 to 3600"), std::string::npos) << r.err;
    }
    // A valid timeout lets the same call succeed, so the failures above come from the property
    // alone.
    EXPECT_EQ(quillon(dir, "-D QUILLON_RESOLVE_TIMEOUT=5 call CIaOsHosts getRamMb").status, 0);
}

}  // namespace

TEST(Quillon, CheckPrintsAcceptedOrTheRejection) {
    TempDir dir;
    std::filesystem::create_directories(dir / "jdk/bin");
    // A Java that talks on both streams: none of it may reach quillon's own output.
    testing_support::writeFile(dir / "jdk/bin/java",
                               "#!/bin/sh\necho 'openjdk version \"17\" 2021-09-14' >&2\necho 'to stdout'\n");
    std::filesystem::permissions(dir / "jdk/bin/java", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir / "empty");
    // The absolute directory text is used to build the arguments.
    const std::string d = dir.path().string();
    // The verdict is stdout alone: "accepted" with status 0, or the rejection text with status 1.
    // stderr must stay empty in every case. dir holds jdk and empty, so an INSTALLDIR of dir
    // itself is not empty.
    struct {
        std::string args;
        int status;
        const char* out;
    } cases[] = {
        {"check CIaOsCheckJava JAVA_HOME=" + d + "/jdk JAVA_MIN_VERSION=11.0.2", 0, "accepted\n"},
        {"check CIaOsCheckJava JAVA_HOME=" + d + "/jdk JAVA_MIN_VERSION=17.0.1", 1,
         "The Java version 17 is too old; at least version 17.0.1 is needed.\n"},
        // The first FIELD=VALUE is the field, whatever its name and wherever the row's values stand.
        {"check CIaOsCheckJava JAVA_MIN_VERSION=11 JAVA_HOME=" + d + "/jdk", 1,
         "No Java version could be read from this directory; please choose a Java installation.\n"},
        {"check CIaOsCheckNode INSTALLDIR=" + d + "/empty", 0, "accepted\n"},
        {"check CIaOsCheckNode INSTALLDIR=" + d, 1,
         "The directory is not empty; please choose an empty or new directory.\n"},
        {"check CIaOsCheckNode INSTALLDIR=", 1, "Please enter a directory name.\n"},
        {"check CIaOsCheckNode", 1, "Please enter a directory name.\n"},
        {"check CIaOsCheck x=y", 0, "accepted\n"},  // a class without a field check
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = quillon(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}
