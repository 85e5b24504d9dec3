// CIaOsAdaptions: the row loop, checks, bad input, how files are replaced, tables as
// sources and targets, and the two file methods.
#include <sys/ioctl.h>
#include <linux/fs.h>
#include <fcntl.h>
#include <unistd.h>

#include "adaptions_fixture.h"
#include "syslib/syscalls.h"
#include "support/program.h"

namespace {

using adapt_test::AdaptionsTest;
using adapt_test::kKeyValue;

// Aid columns Pattern, :Key: and :Value:, as in the fixture's key-value format.
const iastringlist kKeyValueAid{u"Pattern", u":Key:", u":Value:"};
const iastring kKeyValueLine = u"%BOL%:Key: :Value:%EOL%";

// The row has no OpMode and no SourceName: the method gives the mode, and the target's own content
// is read and changed.
args_t replaceRow(const iastring& target, const iastring& aidName = u"tAid") {
    return {{u"PatternDefinitions", kKeyValue}, {u"TargetName", target}, {u"AidName", aidName}};
}

class AdaptionsRunTest : public AdaptionsTest {
protected:
    // In every test here, tAid changes Port to 2222.
    void SetUp() override {
        AdaptionsTest::SetUp();
        aid(u"tAid", kKeyValueAid, {{{u"Pattern", kKeyValueLine}, {u":Key:", u"Port"}, {u":Value:", u"2222"}}});
    }
};

TEST_F(AdaptionsRunTest, BadInputFailsTheRowWithItsReasonAndKeepsTheTarget) {
    const std::string old = "Port 22\n";
    write("target.conf", old);
    write("binary.conf", std::string("Port 22\n\0\x01\x02", 11));
    write("long.conf", "Port 22\n" + std::string(2 << 20, 'x') + "\n");
    struct {
        const char* name;
        args_t row;
        const char* reason;
    } cases[] = {
        {"missing source", {{u"SourceName", p("missing.conf")}, {u"TargetName", p("target.conf")}, {u"AidName", u"tAid"}, {u"PatternDefinitions", kKeyValue}}, "missing.conf): No such file or directory"},
        {"missing aid table", replaceRow(p("target.conf"), u"tNoSuchAid"), "no such table: tNoSuchAid"},
        {"target in a missing directory", {{u"SourceName", p("target.conf")}, {u"TargetName", p("nodir/target.conf")}, {u"AidName", u"tAid"}, {u"PatternDefinitions", kKeyValue}}, "No such file or directory"},
        {"unclosed placeholder", {{u"PatternDefinitions", u"%BOL%:Key :Value:%EOL%"}, {u"TargetName", p("target.conf")}, {u"AidName", u"tAid"}}, "unclosed placeholder :Key at position 6"},
        {"binary content", {{u"SourceName", p("binary.conf")}, {u"TargetName", p("target.conf")}, {u"AidName", u"tAid"}, {u"PatternDefinitions", kKeyValue}}, "not a text file: a NUL byte in line 2"},
        {"unknown target type", {{u"PatternDefinitions", kKeyValue}, {u"TargetName", p("target.conf")}, {u"TargetType", u"disk"}, {u"SourceType", u"FILE"}, {u"AidName", u"tAid"}}, "Check of field TARGETTYPE=DISK failed."},
        {"over-long line", {{u"SourceName", p("long.conf")}, {u"TargetName", p("target.conf")}, {u"AidName", u"tAid"}, {u"PatternDefinitions", kKeyValue}}, "line 2 is longer than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rows({c.row});
        // The failure's one-line text names the reason when the system gave it in its words.
        try {
            run(u"replace");
            ADD_FAILURE() << "the row did not fail";
        } catch (const EIaOsAdaptions&) {
            const std::string text = quillon::toUtf8(CMoObjects::lastErrorMessage());
            // Only the system's "No such" errors and the line-2 read errors must appear in the
            // one-line text. For every other case the text must not contain the reason; it is
            // still in the log.
            const bool osWords = std::string(c.reason).find("No such") != std::string::npos || has(c.reason, "line 2");
            EXPECT_EQ(has(text, c.reason), osWords) << text;
        }
        auto failed = messages("osmod.adaptions.failed");
        ASSERT_FALSE(failed.empty());
        EXPECT_TRUE(has(failed.back(), "\"kind\":103"));
        EXPECT_FALSE(logsWith(c.reason).empty()) << "no log line names the reason";
        // Every failure leaves the target as it was and creates no directory.
        EXPECT_EQ(read("target.conf"), old);
        EXPECT_FALSE(std::filesystem::exists(at("nodir")));
    }
}

// The four-part pattern is dropped, but the _OR_ alternative after it still matches and changes
// the port.
TEST_F(AdaptionsRunTest, PatternsOfMoreThanThreePartsAreLoggedAndLeftOut) {
    write("f.conf", "Port 22\n");
    rows({{{u"PatternDefinitions", u"a_WITH_b_WITH_c_WITH_d_OR_" + kKeyValueLine + u"_WITH_:Key:"}, {u"TargetName", p("f.conf")},
           {u"AidName", u"tAid"}}});
    run(u"replace");
    EXPECT_EQ(read("f.conf"), "Port 2222\n");
    EXPECT_EQ(logsWith("Adaptionpattern \\\"a_WITH_b_WITH_c_WITH_d\\\" has more than 3 parts.").size(), 1u);
}

// Row 1 is skipped by its Condition and gets no "Proceeding" log; rows are counted from 1. Row 2's
// INSERT is overridden by remove, and with ALL it removes the Port line.
TEST_F(AdaptionsRunTest, RowLoopSkipsCountsAndLetsTheMethodsModeWin) {
    write("f.conf", "Port 22\nKeep me\n");
    args_t skipped = replaceRow(p("f.conf"));
    skipped[u"Condition"] = u"no";
    args_t insertRow = replaceRow(p("f.conf"));
    insertRow[u"OpMode"] = u"INSERT";
    insertRow[u"OpFrequency"] = u"ALL";
    rows({skipped, insertRow});
    EXPECT_EQ(run(u"remove"), u"");  // the row says INSERT, the method says REMOVE
    EXPECT_EQ(read("f.conf"), "Keep me\n");
    EXPECT_TRUE(logsWith("Proceeding Row[1]").empty());
    ASSERT_EQ(logsWith("Proceeding Row[2]").size(), 1u);
    EXPECT_TRUE(has(logsWith("Proceeding Row[2]")[0], "OPMODE=REMOVE"));
}

// Row 2 fails on its missing source. By default the run throws there, so row 1 is done and row 3
// is not.
TEST_F(AdaptionsRunTest, BreakOnErrorRules) {
    write("a.conf", "Port 22\n");
    write("c.conf", "Port 22\n");
    args_t bad = replaceRow(p("missing.conf"));
    bad[u"SourceName"] = p("missing.conf");
    bad[u"TargetName"] = p("b.conf");
    rows({replaceRow(p("a.conf")), bad, replaceRow(p("c.conf"))});
    EXPECT_THROW(run(u"replace"), EIaOsAdaptions);
    EXPECT_EQ(read("a.conf"), "Port 2222\n");
    EXPECT_EQ(read("c.conf"), "Port 22\n") << "the row after the failed one is not done";
    auto failed = messages("osmod.adaptions.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], "Content of table: tOS_ADAPTIONS")) << failed[0];

    // "No": the run goes on past the failure and answers empty.
    EXPECT_EQ(run(u"replace", u"No"), u"");
    EXPECT_EQ(read("c.conf"), "Port 2222\n");
    failed = messages("osmod.adaptions.failed");
    EXPECT_TRUE(has(failed.back(), "\"kind\":100"));

    // Reset, so the ATEND run has something to change in row 3.
    write("c.conf", "Port 22\n");
    // ATEND: row 3 is still done before the run throws.
    EXPECT_THROW(run(u"replace", u"ATEND"), EIaOsAdaptions);
    EXPECT_EQ(read("c.conf"), "Port 2222\n");
}

// evalTable only checks rows. The lowercase "replace" passes, and the row whose Condition is NO is
// not checked, so its BOGUS mode raises nothing. The whole run posts one success message.
TEST_F(AdaptionsRunTest, EvalTableChecksEachRowWithItsOwnMode) {
    args_t good = replaceRow(p("f.conf"));
    good[u"OpMode"] = u"replace";
    args_t check = {{u"OpMode", u"CHECKIFNOTSTRINGS"}, {u"SourceName", p("f.conf")}, {u"SearchStrings", u"secret"}};
    rows({good, check, {{u"Condition", u"NO"}, {u"OpMode", u"BOGUS"}}});
    EXPECT_EQ(run(u"evalTable"), u"");
    EXPECT_EQ(messages("osmod.adaptions.succeeded").size(), 1u);

    struct {
        args_t row;
        const char* log;
    } bad[] = {
        {{{u"OpMode", u"REPLACE"}, {u"TargetName", p("f")}, {u"OpPlace", u"MIDDLE"}}, "Check of field OPPLACE=MIDDLE failed."},
        {{{u"OpMode", u"REPLACE"}, {u"TargetName", p("f")}, {u"SourceType", u"DISK"}}, "Check of field SOURCETYPE=DISK failed."},
        {{{u"TargetName", p("f")}}, "Check of field OPMODE= failed."},
        {{{u"OpMode", u"FIND"}}, "No TargetName given."},
        {{{u"OpMode", u"CHECKIFNOTSTRINGS"}, {u"TargetName", p("f")}}, "No AidName given."},
    };
    // Each bad row alone fails the evaluation and logs its field, upper-cased with its value.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.log);
        rows({c.row});
        EXPECT_THROW(run(u"evalTable"), EIaOsAdaptions);
        EXPECT_FALSE(logsWith(c.log).empty());
    }
    EXPECT_FALSE(std::filesystem::exists(at("f.conf"))) << "evaluation touches no file";
}

TEST_F(AdaptionsRunTest, EvalMapAndIsValidMapCheckTheArgumentsAsARow) {
    // isValidMap answers with the text "true" or "false". CASEINSENSITIVE accepts "yes" and
    // rejects "maybe", and FIND with no name at all is invalid.
    EXPECT_EQ(call(u"CIaOsAdaptions", u"isValidMap", {{u"OPMODE", u"find"}, {u"TARGETNAME", u"/x"}, {u"CASEINSENSITIVE", u"yes"}}), u"true");
    EXPECT_EQ(call(u"CIaOsAdaptions", u"isValidMap", {{u"OPMODE", u"FIND"}, {u"TARGETNAME", u"/x"}, {u"CASEINSENSITIVE", u"maybe"}}), u"false");
    EXPECT_EQ(call(u"CIaOsAdaptions", u"isValidMap", {{u"OPMODE", u"FIND"}}), u"false");
    // evalMap throws where the map is invalid; the failure names CHECKMAP.
    EXPECT_EQ(call(u"CIaOsAdaptions", u"evalMap", {{u"OPMODE", u"FIND"}, {u"SOURCENAME", u"/x"}}), u"true");
    EXPECT_THROW(call(u"CIaOsAdaptions", u"evalMap", {{u"OPMODE", u"FIX"}, {u"SOURCENAME", u"/x"}}), EIaOsAdaptions);
    auto failed = messages("osmod.adaptions.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], "\"CHECKMAP\"]")) << failed[0];
}

TEST_F(AdaptionsRunTest, TargetsAreReplacedAtomicallyKeepingModeOwnerAndLinks) {
    write("real.conf", "Port 22\n");
    ::chmod(at("real.conf").c_str(), 0640);
    ASSERT_EQ(::chown(at("real.conf").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink("real.conf", at("link.conf").c_str()), 0);
    rows({replaceRow(p("link.conf")), replaceRow(p("new.conf"))});
    // "NO" lets row 2, whose target does not exist, fail without stopping the run.
    run(u"replace", u"NO");
    EXPECT_EQ(read("real.conf"), "Port 2222\n");
    // Writing through the link changes the file it points to; the link itself stays.
    EXPECT_TRUE(std::filesystem::is_symlink(at("link.conf")));
    struct stat st {};
    ASSERT_EQ(::stat(at("real.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 65534u);
    // A missing file is made (as an empty one, so the row's REPLACE finds nothing and fails).
    EXPECT_EQ(read("new.conf"), "");
    // No temporary file with ".quillon" in its name is left in the directory.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".quillon"), std::string::npos) << e.path();
}

TEST_F(AdaptionsRunTest, FailedWritesLeaveTheOldContent) {
    write("etc/app.conf", "Port 22\n");
    rows({replaceRow(p("etc/app.conf"))});
    // A disk that fills up while the new content is written.
    {
        // Within this scope, every write fails with ENOSPC; the guard undoes this at the closing
        // brace.
        syslib::sys::CSyscallGuard fault;
        fault->write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
        EXPECT_THROW(run(u"replace"), EIaOsAdaptions);
    }
    EXPECT_EQ(read("etc/app.conf"), "Port 22\n");
    EXPECT_FALSE(logsWith("No space left on device").empty());

    // A directory where nothing may be made (immutable: even root is refused).
    int fd = ::open(at("etc").c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // The immutable flag needs filesystem support and privilege; without either the rest is
    // skipped.
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no inode flags here";
    flags |= FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) GTEST_SKIP() << "cannot make the directory immutable";
    EXPECT_THROW(run(u"replace"), EIaOsAdaptions);
    // The flag is cleared so the directory can be removed after the test.
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_EQ(read("etc/app.conf"), "Port 22\n");
    EXPECT_FALSE(logsWith("Operation not permitted").empty());
}

// tLines has an extra Comment column that no pattern uses.
TEST_F(AdaptionsRunTest, TablesServeAsSourceAidAndTarget) {
    table(u"tLines", {u"Pattern", u":Key:", u":Value:", u"Comment"},
          {{{u"Pattern", kKeyValueLine}, {u":Key:", u"Port"}, {u":Value:", u"22"}, {u"Comment", u"kept"}},
           {{u"Pattern", kKeyValueLine}, {u":Key:", u"Banner"}, {u":Value:", u"none"}}});
    // Row 1 goes from table to table, row 2 from table to file. SourceType accepts both "table"
    // and "TABLE".
    rows({{{u"PatternDefinitions", kKeyValue}, {u"SourceName", u"tLines"}, {u"SourceType", u"table"}, {u"TargetName", u"tOut"},
           {u"TargetType", u"TABLE"}, {u"AidName", u"tAid"}},
          {{u"PatternDefinitions", kKeyValue}, {u"SourceName", u"tLines"}, {u"SourceType", u"TABLE"}, {u"TargetName", p("out.conf")},
           {u"AidName", u"tAid"}}});
    run(u"replace");
    // The Comment column and the Pattern column are carried into the target table. The row with no
    // Comment gets "".
    EXPECT_EQ(column(u"tOut", u":Value:"), (std::vector<iastring>{u"2222", u"none"}));
    EXPECT_EQ(column(u"tOut", u"Pattern"), (std::vector<iastring>{kKeyValueLine, kKeyValueLine}));
    EXPECT_EQ(column(u"tOut", u"Comment"), (std::vector<iastring>{u"kept", u""}));
    EXPECT_EQ(read("out.conf"), "Port 2222\nBanner none\n");
    EXPECT_EQ(column(u"tLines", u":Value:"), (std::vector<iastring>{u"22", u"none"})) << "the source table is only read";
    // The documents lived in memory: nothing of them is left in the key database.
    EXPECT_FALSE(kdb().tableExists(u"tOS_ADAPTIONSLOCAL1"));
}

TEST_F(AdaptionsRunTest, FileMethodsReadAndReplaceWholeContents) {
    // The std::string stops at the embedded NUL, so content is 16 bytes; writing size() + 1 bytes
    // adds its terminating NUL as byte 17.
    const std::string content = "line 1\r\nno end \xe9\x00 nul";
    write("data.bin", std::string(content.data(), content.size() + 1));
    const iastring text = call(u"CIaOsAdaptions", u"getStringFromFile", {{u"FileName", p("data.bin")}});
    // The text returned holds every byte, CR and NUL included.
    EXPECT_EQ(quillon::toUtf8(text), std::string(content.data(), content.size() + 1));

    ASSERT_EQ(::symlink("data.bin", at("link.bin").c_str()), 0);
    ::chmod(at("data.bin").c_str(), 0600);
    // Writing through the link keeps the link and mode 0600.
    EXPECT_EQ(call(u"CIaOsAdaptions", u"getFileFromString", {{u"FileName", p("link.bin")}, {u"StringToWrite", u"new\ncontent"}}), u"true");
    EXPECT_EQ(read("data.bin"), "new\ncontent");
    EXPECT_TRUE(std::filesystem::is_symlink(at("link.bin")));
    EXPECT_EQ(std::filesystem::status(at("data.bin")).permissions(), std::filesystem::perms(0600));
    // An empty string makes an empty new file.
    EXPECT_EQ(call(u"CIaOsAdaptions", u"getFileFromString", {{u"FileName", p("fresh.txt")}, {u"StringToWrite", u""}}), u"true");
    EXPECT_TRUE(std::filesystem::exists(at("fresh.txt")));

    EXPECT_THROW(call(u"CIaOsAdaptions", u"getStringFromFile", {{u"FileName", p("missing")}}), ESyException);
    EXPECT_THROW(call(u"CIaOsAdaptions", u"getFileFromString", {{u"FileName", p("nodir/x")}, {u"StringToWrite", u"x"}}), ESyException);
    // Each of the two failures posts one syslib message before throwing.
    EXPECT_EQ(messages("utlmod.syslibCallFailed").size(), 2u);
}

TEST_F(AdaptionsRunTest, DisabledClassDoesNothing) {
    write("f.conf", "Port 22\n");
    rows({replaceRow(p("f.conf"))});
    // Set, even to "0", the variable turns the class off: its methods answer empty and touch no
    // file. It is unset because the environment is shared by the whole process.
    setenv("MODULE_DISABLE_CIaOsAdaptions", "0", 1);
    EXPECT_EQ(run(u"replace"), u"");
    EXPECT_EQ(call(u"CIaOsAdaptions", u"getStringFromFile", {{u"FileName", p("f.conf")}}), u"");
    unsetenv("MODULE_DISABLE_CIaOsAdaptions");
    EXPECT_EQ(read("f.conf"), "Port 22\n");
}

}  // namespace

namespace {

// A preview reads and judges every row as a run does, writes nothing, and with --diff shows
// the target's change; lines that name a password show as "*...".
TEST_F(AdaptionsRunTest, PreviewShowsTheDiffAndChangesNothing) {
    // No line end after the last line, so the diff shows it as changed.
    const std::string conf = "# sshd\nPort 22\nPasswordAuthentication yes\nX11Forwarding no";
    write("sshd_config", conf);
    // This file already has the aid's value, so its row is in sync.
    write("same.conf", "Port 2222\n");
    aid(u"tSecret", kKeyValueAid, {{{u"Pattern", kKeyValueLine}, {u":Key:", u"PasswordAuthentication"}, {u":Value:", u"no"}}});
    auto replace = [&](const std::string& target, const iastring& aidName = u"tAid") {
        args_t row = replaceRow(p(target), aidName);
        row[u"OpMode"] = u"REPLACE";
        return row;
    };
    args_t missingSource = replace("out.conf");
    missingSource[u"SourceName"] = p("missing.conf");
    // Each row is judged against the files as they are on disk. Row 3's diff still shows "Port 22"
    // because row 1 wrote nothing. Rows 4 to 6 fail: X11 is found, the directory is missing, and
    // the source is missing.
    rows({replace("sshd_config"), replace("same.conf"), replace("sshd_config", u"tSecret"),
          {{u"OpMode", u"CHECKIFNOTSTRINGS"}, {u"SourceName", p("sshd_config")}, {u"SearchStrings", u"X11"}},
          replace("nodir/new.conf"), missingSource});
    const auto r =
        testing_support::quillon(dir, "--kdb keydb.sqlite --log quillon.log --preview --diff call CIaOsAdaptions adaptionsDo");
    const std::string target = at("sshd_config");
    EXPECT_EQ(r.out,
              "~ CIaOsAdaptions row 1 REPLACE " + target + ": would write 4 lines\n"
              "--- " + target + "\n+++ " + target + "\n@@ -1,4 +1,4 @@\n # sshd\n-Port 22\n+Port 2222\n *...\n"
              "-X11Forwarding no\n\\ No newline at end of file\n+X11Forwarding no\n"
              "= CIaOsAdaptions row 2 REPLACE " + at("same.conf") + ": the file has this content\n"
              "~ CIaOsAdaptions row 3 REPLACE " + target + ": would write 4 lines\n"
              "--- " + target + "\n+++ " + target + "\n@@ -1,4 +1,4 @@\n # sshd\n Port 22\n-*...\n"
              "-X11Forwarding no\n\\ No newline at end of file\n+*...\n+X11Forwarding no\n"
              "! CIaOsAdaptions row 4 CHECKIFNOTSTRINGS " + target + ": Checking/Adapting failed (see the log)\n"
              "! CIaOsAdaptions row 5 REPLACE " + at("nodir/new.conf") + ": open(" + at("nodir/new.conf") +
              "): No such file or directory\n"
              "! CIaOsAdaptions row 6 REPLACE " + at("out.conf") + ": open(" + at("missing.conf") + "): No such file or directory\n"
              "\n"  // the answer of a run whose rows are done: the empty text
              "preview: 1 in sync, 2 to change, 3 would fail\n")
        << r.err;
    EXPECT_EQ(read("sshd_config"), conf);
    EXPECT_FALSE(std::filesystem::exists(at("out.conf")));
    // The password line's old text stays out of the log too.
    EXPECT_FALSE(has(testing_support::readFile(dir / "quillon.log"), "PasswordAuthentication yes"));
}

}  // namespace
