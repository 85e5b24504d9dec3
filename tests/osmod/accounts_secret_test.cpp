// A password in tOS_ACCOUNTS reaches the account files only as a hash: never a log, a trace,
// a message, the failure text on stderr, or the argument vector or environment of a child.
#include <filesystem>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"
#include "support/account_root.h"
#include "support/procwatcher.h"
#include "support/quillon_run.h"

namespace {

namespace fs = std::filesystem;
using quillon::fromUtf8;
using testing_support::uniqueSecret;

const iastringlist kColumns{u"OpMode", u"AccountName", u"AccountType", u"UserShell", u"UserPassword"};

class AccountsSecretTest : public testing_support::ModuleTest {
protected:
    // traceOn is set in the constructor, before SetUp runs, so tracing is on for the whole test;
    // the first test then asserts that at least one trace line reached the log, so the masking
    // checks are made with tracing active.
    AccountsSecretTest() { traceOn = true; }
    void SetUp() override {
        ModuleTest::SetUp();
        // The account files are built under the test's temporary folder; the shadow check and
        // filesHolding both read from this tree.
        testing_support::makeAccountRoot(dir.path());
    }
    // Every file below the test's folder that holds TEXT, the key database aside: the
    // table is where the installer's author put the password.
    std::string filesHolding(const std::string& text) {
        // Matching paths are joined with a trailing space each, so an empty answer means no file
        // holds TEXT, and EXPECT_EQ against "" prints the offending paths. The prefix test on
        // "keydb.sqlite" also skips any file whose name merely starts with it.
        std::string out;
        for (auto& e : fs::recursive_directory_iterator(dir.path()))
            if (e.is_regular_file() && e.path().filename().string().rfind("keydb.sqlite", 0) != 0 &&
                testing_support::readFile(e.path().string()).find(text) != std::string::npos)
                out += e.path().string() + " ";
        return out;
    }
};

TEST_F(AccountsSecretTest, PasswordsStayOutOfLogsTracesAndChildren) {
    // Each secret comes from uniqueSecret, so finding one anywhere can only come from this run;
    // four are used because they reach the code by different modes.
    const std::string first = uniqueSecret("first"), second = uniqueSecret("second"), wrong = uniqueSecret("wrong"),
                      broken = uniqueSecret("broken");
    // The watcher looks for every secret while the calls run and must be stopped before its leaks
    // and scans are read.
    testing_support::CProcWatcher watcher({first, second, wrong, broken});
    // Rows in order: create, change, a matching check, a refused check, GETINFO and CHECKIF with
    // the wrong password, and a CHANGE whose password holds a line break followed by "root:x",
    // which would add a line to a colon-separated file if written as given.
    table(u"tOS_ACCOUNTS", kColumns,
          {{{u"OpMode", u"CREATE"}, {u"AccountName", u"canary"}, {u"AccountType", u"USER"}, {u"UserPassword", fromUtf8(first)}},
           {{u"OpMode", u"CHANGE"}, {u"AccountName", u"canary"}, {u"UserPassword", fromUtf8(second)}},
           {{u"OpMode", u"CHECKIF"}, {u"AccountName", u"canary"}, {u"UserPassword", fromUtf8(second)}},
           {{u"OpMode", u"CHECKIFNOT"}, {u"AccountName", u"canary"}, {u"UserPassword", fromUtf8(wrong)}},
           {{u"OpMode", u"GETINFO"}, {u"AccountName", u"canary"}, {u"UserPassword", fromUtf8(wrong)}, {u"UserShell", u"value(NEEDED)"}},
           {{u"OpMode", u"CHECKIF"}, {u"AccountName", u"canary"}, {u"UserPassword", fromUtf8(wrong)}},
           {{u"OpMode", u"CHANGE"}, {u"AccountName", u"canary"}, {u"UserPassword", fromUtf8(broken + "\nroot:x")}}});
    // With BREAKONERROR NO every row runs, and the rows that fail make the answer false instead of
    // throwing.
    EXPECT_EQ(call(u"CIaOsAccounts", u"accountsDo", {{u"field(BREAKONERROR)", u"NO"}}), u"false");
    // The where clause picks only the seventh row, the line-break password, so this call must
    // throw.
    EXPECT_THROW(call(u"CIaOsAccounts", u"accountsDo", {{u"field(WHERECLAUSE)", u"rowid = 7"}}), EIaOsAccounts);
    // evalTable over rows 6 and 7 answers true here even though row 7 is refused at run time; the
    // UserPassword argument passes the first secret once more so the watcher covers arguments as
    // well.
    EXPECT_EQ(call(u"CIaOsAccounts", u"evalTable", {{u"field(WHERECLAUSE)", u"rowid >= 6"}, {u"UserPassword", fromUtf8(first)}}),
              u"true");
    watcher.stop();

    std::string all;
    for (const auto& l : watcher.leaks) all += l + "\n";
    EXPECT_TRUE(watcher.leaks.empty()) << all;
    // A positive scan count shows the watcher really looked, so an empty leak list means
    // something.
    EXPECT_GT(watcher.scans, 0);

    auto lines = logLines();
    bool traced = false, masked = false;
    for (const auto& l : lines) {
        traced |= has(l, "\"type\":\"trace\"");
        // Passwords appear in the log only as "*...", so both a trace line and a masked field must
        // be found.
        masked |= has(l, "USERPASSWORD=*...");
    }
    EXPECT_TRUE(traced && masked) << "the log was written, with traces and masked passwords";
    // "\ncanary:$" matches a canary line that is not the file's first line and whose password
    // field starts with '$', the mark of a hash.
    EXPECT_NE(testing_support::readFile(dir / "etc/shadow").find("\ncanary:$"), std::string::npos) << "a hash in its place";
    for (const auto& secret : {first, second, wrong, broken}) EXPECT_EQ(filesHolding(secret), "") << secret;
}

// The account objects: a password given to a method is never traced back, not even as the
// result of a method that answers with it.
TEST_F(AccountsSecretTest, AccountObjectsTraceNoPassword) {
    const std::string first = uniqueSecret("obj1"), second = uniqueSecret("obj2"), broken = uniqueSecret("obj3");
    testing_support::CProcWatcher watcher({first, second, broken});
    auto obj = [](const char16_t* method, const args_t& args) { return call(u"CIaOsAccount", method, args); };
    // createUser answers the index that each later call passes back as "index".
    const iastring u = obj(u"createUser", {{u"name", u"canary"}, {u"password", fromUtf8(first)}, {u"groups", u"users"}});
    EXPECT_EQ(obj(u"setPassword", {{u"index", u}, {u"password", fromUtf8(second)}}), u"");
    EXPECT_EQ(obj(u"checkPassword", {{u"index", u}, {u"password", fromUtf8(second)}}), u"true");
    EXPECT_EQ(obj(u"checkPassword", {{u"index", u}, {u"password", fromUtf8(first)}}), u"false");
    // getUserPassword answers with the password it was given when it matches, so the clear text is
    // a return value here, and the log must still mask it.
    EXPECT_EQ(obj(u"getUserPassword", {{u"index", u}, {u"inputPassword", fromUtf8(second)}}), fromUtf8(second));
    try {
        // The line-break password must throw, and the exception text may name the failure but not
        // the secret.
        obj(u"setPassword", {{u"index", u}, {u"password", fromUtf8(broken + "\nroot:x")}});
        ADD_FAILURE() << "no failure";
    } catch (const ESyException& e) {
        EXPECT_EQ(std::string(e.what()).find(broken), std::string::npos) << e.what();
    }
    watcher.stop();
    std::string all;
    for (const auto& l : watcher.leaks) all += l + "\n";
    EXPECT_TRUE(watcher.leaks.empty()) << all;

    int hidden = 0;
    for (const auto& l : logLines()) hidden += has(l, "return value: *...");
    // Exactly five masked return values are expected, one per call named in the message; one too
    // many or too few changes the count.
    EXPECT_EQ(hidden, 5) << "createUser, setPassword, checkPassword twice, getUserPassword";
    for (const auto& secret : {first, second, broken}) EXPECT_EQ(filesHolding(secret), "") << secret;
}

// The host program's failure line and logs, with tracing on.
TEST_F(AccountsSecretTest, FailureReportOfTheProgramHidesThePassword) {
    const std::string secret = uniqueSecret("stderr");
    // The trailing line break makes this create fail, so the secret reaches the error path.
    table(u"tOS_ACCOUNTS", kColumns,
          {{{u"OpMode", u"CREATE"}, {u"AccountName", u"canary"}, {u"AccountType", u"USER"}, {u"UserPassword", fromUtf8(secret + "\n")}}});
    // The host program runs as a child with tracing and both a text log and a JSON log, so its
    // stderr and both logs are checked.
    const auto r = testing_support::quillon(dir, "--trace --kdb keydb.sqlite --log q.log --log-json q.jsonl --root '" +
                                                     dir.path().string() + "' call CIaOsAccounts create");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("quillon: CIaOsAccounts.create: EIaOsAccounts: "), std::string::npos) << r.err;
    // The failure line repeats the row with the password field shown as "*..." in quotes.
    EXPECT_NE(r.err.find("UserPassword=\"*...\""), std::string::npos) << r.err;
    // "TRC" in the text log confirms that traces were written during the failed call.
    EXPECT_NE(testing_support::readFile(dir / "q.log").find("TRC"), std::string::npos);
    EXPECT_EQ(filesHolding(secret), "");
    // The failed create left no canary line in passwd.
    EXPECT_EQ(testing_support::readFile(dir / "etc/passwd").find("canary"), std::string::npos);
}

}  // namespace
