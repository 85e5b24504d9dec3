// CIaOsAccounts through the real module, on a temporary system root.
#include <filesystem>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"
#include "support/account_root.h"
#include "support/quillon_run.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ModuleTest;

// Columns of tOS_ACCOUNTS; each row names only the cells it sets.
const iastringlist kColumns{u"Condition",   u"OpMode",   u"AccountId",  u"AccountName", u"AccountType",  u"AccountMembership",
                            u"MembershipSeparator", u"PrimaryGroup", u"UserHome", u"UserShell", u"UserPassword",
                            u"AccountDescription"};

class AccountsTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        testing_support::makeAccountRoot(dir.path());
    }
    // Each test calls this before a run so that the run reads exactly these rows.
    void rows(const std::vector<args_t>& r) { table(u"tOS_ACCOUNTS", kColumns, r); }
    // Extra args reach the call as arguments, such as field(BREAKONERROR) or field(WHERECLAUSE).
    static iastring run(const char16_t* method, const args_t& args = {}) { return call(u"CIaOsAccounts", method, args); }
    // A snapshot of the root's account files, compared byte for byte to prove a failing run
    // changed nothing.
    std::string files() { return testing_support::accountFiles(dir.path()); }
    // Every test expects "" here after its runs.
    std::string problems() { return testing_support::accountFileProblems(dir.path()); }
    // The line of NAME in an etc file of the root, "" when there is none.
    std::string entry(const char* file, const std::string& name) {
        std::istringstream in(testing_support::readFile(dir / file));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(name + ":", 0) == 0) return l;
        return {};
    }
    // Whether a log line's text holds PART.
    bool logged(const std::string& part) {
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"log\"") && has(l, part)) return true;
        return false;
    }
    void createServiceAccounts() {
        // svcgrp takes the fixed id 3000; extra has no id, and its lower-case "group" type shows
        // that types are accepted in any case; svc lists two groups with ';' as its separator and
        // uses svcgrp as its primary group.
        rows({{{u"AccountName", u"svcgrp"}, {u"AccountType", u"GROUP"}, {u"AccountId", u"3000"}},
              {{u"AccountName", u"extra"}, {u"AccountType", u"group"}},
              {{u"AccountName", u"svc"},
               {u"AccountType", u"USER"},
               {u"AccountId", u"3001"},
               {u"PrimaryGroup", u"svcgrp"},
               {u"AccountMembership", u"users;extra"},
               {u"MembershipSeparator", u";"},
               {u"UserHome", u"/home/svc"},
               {u"UserShell", u"/bin/sh"},
               {u"UserPassword", u"Pa55-word"},
               {u"AccountDescription", u"Service user"}}});
        ASSERT_EQ(run(u"create"), u"true");
    }
};

TEST_F(AccountsTest, CreateGetInfoCheckAndRemove) {
    createServiceAccounts();
    // The passwd fields in order are name, x, uid 3001, gid 3000 of svcgrp, description, home and
    // shell.
    EXPECT_EQ(entry("etc/passwd", "svc"), "svc:x:3001:3000:Service user:/home/svc:/bin/sh");
    EXPECT_EQ(entry("etc/group", "svcgrp"), "svcgrp:x:3000:");
    // extra's id was chosen by the module, so only its member list after the last ':' is compared.
    EXPECT_EQ(entry("etc/group", "extra").substr(entry("etc/group", "extra").rfind(':')), ":svc");
    // users comes from the prepared root with gid 100 and gains svc as its only member.
    EXPECT_EQ(entry("etc/group", "users"), "users:x:100:svc");
    EXPECT_TRUE(fs::is_directory(dir.path() / "home/svc"));
    // rfind with position 0 is a prefix test: the password field starts with '$'.
    EXPECT_EQ(entry("etc/shadow", "svc").rfind("svc:$", 0), 0u) << "a hash, never the clear text";
    EXPECT_EQ(problems(), "");
    // One success message for each of the three accounts created.
    EXPECT_EQ(messages("osmod.accounts.createAccountSucceeded").size(), 3u);

    // GETINFO fills every cell that asks, membership and description too.
    const iastring n = u"value(NEEDED)";
    // The first row asks by name for every user cell; the second asks by id 3000 for the name of a
    // group.
    rows({{{u"AccountName", u"svc"},
           {u"AccountId", n},
           {u"AccountType", n},
           {u"AccountMembership", n},
           {u"PrimaryGroup", n},
           {u"UserHome", n},
           {u"UserShell", n},
           {u"AccountDescription", n}},
          {{u"AccountId", u"3000"}, {u"AccountName", n}, {u"AccountType", u"GROUP"}}});
    EXPECT_EQ(run(u"getInfo"), u"true");
    // Membership comes back with the primary group first, then the others joined by ','. The group
    // row leaves the user-only cells empty, and UserPassword is never filled.
    const std::pair<const char16_t*, std::vector<iastring>> expected[] = {
        {u"AccountId", {u"3001", u"3000"}},
        {u"AccountName", {u"svc", u"svcgrp"}},
        {u"AccountType", {u"USER", u"GROUP"}},
        {u"AccountMembership", {u"svcgrp,users,extra", u""}},
        {u"PrimaryGroup", {u"svcgrp", u""}},
        {u"UserHome", {u"/home/svc", u""}},
        {u"UserShell", {u"/bin/sh", u""}},
        {u"AccountDescription", {u"Service user", u""}},
        {u"UserPassword", {u"", u""}},
    };
    for (const auto& [col, want] : expected) {
        SCOPED_TRACE(quillon::toUtf8(col));
        EXPECT_EQ(column(u"tOS_ACCOUNTS", col), want);
    }

    // What was set is what CHECKIF finds and CHECKIFNOT refuses.
    const args_t same{{u"AccountName", u"svc"},          {u"AccountMembership", u"users, extra"}, {u"PrimaryGroup", u"svcgrp"},
                      {u"UserHome", u"/home/svc"},       {u"UserShell", u"/bin/sh"},             {u"UserPassword", u"Pa55-word"},
                      {u"AccountDescription", u"Service user"}};
    rows({same});
    EXPECT_EQ(run(u"checkIf"), u"true");
    // The account matches, so checkIfNot fails; BREAKONERROR NO makes it answer false instead of
    // throwing.
    EXPECT_EQ(run(u"checkIfNot", {{u"field(BREAKONERROR)", u"NO"}}), u"false");
    EXPECT_TRUE(logged("The entered password for user svc is correct."));
    EXPECT_TRUE(logged("Loginshell of user svc is /bin/sh"));
    // A wrong password and a wrong shell: checkIf turns false, and its log names the real and the
    // expected shell.
    rows({{{u"AccountName", u"svc"}, {u"UserPassword", u"other"}, {u"UserShell", u"/bin/bash"}}});
    EXPECT_EQ(run(u"checkIf", {{u"field(BREAKONERROR)", u"NO"}}), u"false");
    EXPECT_TRUE(logged("Loginshell of user svc is /bin/sh and not /bin/bash"));
    EXPECT_EQ(run(u"checkIfNot"), u"true");

    // A user removed with value(NOTREMOVE) keeps its home; a group goes once no user needs it.
    rows({{{u"AccountName", u"svc"}, {u"UserHome", u"value(NOTREMOVE)"}},
          {{u"AccountName", u"svcgrp"}},
          {{u"AccountName", u"extra"}, {u"AccountType", u"GROUP"}}});
    EXPECT_EQ(run(u"remove"), u"true");
    EXPECT_EQ(entry("etc/passwd", "svc"), "");
    EXPECT_EQ(entry("etc/group", "svcgrp"), "");
    // users keeps its line, now with an empty member list.
    EXPECT_EQ(entry("etc/group", "users"), "users:x:100:");
    EXPECT_TRUE(fs::is_directory(dir.path() / "home/svc"));
    EXPECT_EQ(problems(), "");
}

TEST_F(AccountsTest, RemoveTakesTheHomeUnlessToldAndMissingAccountsAreDone) {
    createServiceAccounts();
    // The AccountId agrees with the name; ghost does not exist, and its removal still counts as
    // done.
    rows({{{u"AccountName", u"svc"}, {u"AccountId", u"3001"}}, {{u"AccountName", u"ghost"}}});
    EXPECT_EQ(run(u"remove"), u"true");
    EXPECT_FALSE(fs::exists(dir.path() / "home/svc"));
    EXPECT_TRUE(logged("Account ghost does not exist. Nothing to remove!"));
    // Both rows count as successful removals, ghost included.
    EXPECT_EQ(messages("osmod.accounts.removeAccountSucceeded").size(), 2u);
    EXPECT_EQ(problems(), "");
}

// Each bad row fails with its message, and the root's files stay byte for byte as they were.
TEST_F(AccountsTest, BadRowsFailClearlyAndChangeNothing) {
    createServiceAccounts();
    // holder has extra as its primary group, which makes the "group still primary" case fail
    // below.
    rows({{{u"AccountName", u"holder"}, {u"AccountType", u"USER"}, {u"PrimaryGroup", u"extra"}}});
    ASSERT_EQ(run(u"create"), u"true");
    const std::string before = files();
    struct Case {
        const char* what;
        const char16_t* method;
        args_t row;
        const char* id;
    } cases[] = {
        {"unknown mode", u"accountsDo", {{u"OpMode", u"RENAME"}, {u"AccountName", u"svc"}}, "osmod.accounts.PreconditionOpMode"},
        {"no mode", u"accountsDo", {{u"AccountName", u"svc"}}, "osmod.accounts.PreconditionOpMode"},
        {"unknown type", u"change", {{u"AccountName", u"svc"}, {u"AccountType", u"ROBOT"}}, "osmod.accounts.PreconditionType"},
        {"create without type", u"create", {{u"AccountName", u"new1"}}, "osmod.accounts.PreconditionType"},
        {"asked type outside GETINFO", u"change", {{u"AccountName", u"svc"}, {u"AccountType", u"value(NEEDED)"}},
         "osmod.accounts.PreconditionType"},
        {"neither name nor id", u"create", {{u"AccountType", u"USER"}}, "osmod.accounts.PreconditionNameIdEmpty"},
        {"colon in name", u"create", {{u"AccountName", u"a:b"}, {u"AccountType", u"USER"}}, "osmod.entryParameterNotValid"},
        {"line break in name", u"create", {{u"AccountName", u"a\nroot"}, {u"AccountType", u"USER"}},
         "osmod.entryParameterNotValid"},
        {"id not a number", u"create", {{u"AccountName", u"new1"}, {u"AccountType", u"USER"}, {u"AccountId", u"12a"}},
         "osmod.entryParameterNotValid"},
        {"id beyond the range", u"remove", {{u"AccountId", u"4294967296"}}, "osmod.entryParameterNotValid"},
        {"colon in home", u"change", {{u"AccountName", u"svc"}, {u"AccountMembership", u"svcgrp"}, {u"UserHome", u"/x:y"}},
         "osmod.entryParameterNotValid"},
        {"password with line break", u"change", {{u"AccountName", u"svc"}, {u"UserShell", u"/bin/bash"}, {u"UserPassword", u"a\nb"}},
         "osmod.entryParameterNotValid"},
        {"password asked for", u"getInfo", {{u"AccountName", u"svc"}, {u"UserPassword", u"value(NEEDED)"}},
         "osmod.entryParameterNotValid"},
        {"create without name", u"create", {{u"AccountId", u"4000"}, {u"AccountType", u"USER"}}, "osmod.accounts.PreconditionName"},
        {"change of a missing account", u"change", {{u"AccountName", u"ghost"}, {u"UserShell", u"/bin/sh"}},
         "osmod.accounts.PreconditionName"},
        {"group with a shell", u"create", {{u"AccountName", u"g1"}, {u"AccountType", u"GROUP"}, {u"UserShell", u"/bin/sh"}},
         "osmod.accounts.PreconditionGroupSpecific"},
        {"group with a description", u"create", {{u"AccountName", u"g1"}, {u"AccountType", u"GROUP"}, {u"AccountDescription", u"d"}},
         "osmod.accounts.PreconditionGroupSpecific"},
        {"missing primary group", u"create", {{u"AccountName", u"new1"}, {u"AccountType", u"USER"}, {u"PrimaryGroup", u"nosuch"}},
         "osmod.accounts.PreconditionPrimaryGroup"},
        {"name and id of two accounts", u"remove", {{u"AccountName", u"svc"}, {u"AccountId", u"0"}}, "osmod.accounts.PreconditionNameId"},
        {"unknown membership group", u"create", {{u"AccountName", u"new1"}, {u"AccountType", u"USER"}, {u"AccountMembership", u"users,nosuch"}},
         "osmod.accounts.createAccountFailed"},
        {"second membership group missing", u"change", {{u"AccountName", u"holder"}, {u"AccountMembership", u"users,nosuch"}},
         "osmod.accounts.setMembershipFailed"},
        {"group still primary", u"remove", {{u"AccountName", u"extra"}, {u"AccountType", u"GROUP"}}, "osmod.accounts.removeAccountFailed"},
        {"id in use", u"create", {{u"AccountName", u"new1"}, {u"AccountType", u"USER"}, {u"AccountId", u"0"}},
         "osmod.accounts.createAccountFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rows({c.row});
        // Several cases share an id, so the count is taken before the run and must grow by exactly
        // one.
        const std::size_t mark = messages(c.id).size();
        EXPECT_THROW(run(c.method), EIaOsAccounts);
        auto found = messages(c.id);
        ASSERT_EQ(found.size(), mark + 1);
        EXPECT_TRUE(has(found.back(), "\"kind\":103")) << found.back();
        // Even failures found partway through a row, such as a second missing membership group,
        // leave every file as it was.
        EXPECT_EQ(files(), before);
    }
    EXPECT_EQ(problems(), "");
}

TEST_F(AccountsTest, CreateOfAnExistingAccountChangesIt) {
    createServiceAccounts();
    // The row says CHANGE; create decides, and says so.
    rows({{{u"OpMode", u"CHANGE"}, {u"AccountName", u"svc"}, {u"AccountType", u"USER"}, {u"UserShell", u"/bin/bash"},
           {u"AccountDescription", u"Changed"}}});
    // create finds svc already there and changes it: shell and description are replaced in place,
    // uid and gid stay the same.
    EXPECT_EQ(run(u"create"), u"true");
    EXPECT_TRUE(logged("OPMODE of KeyDB entry of AccountName svc has changed from CHANGE to CREATE."));
    EXPECT_TRUE(logged("Account svc exists already."));
    EXPECT_EQ(entry("etc/passwd", "svc"), "svc:x:3001:3000:Changed:/home/svc:/bin/bash");

    // CHANGE of a primary group and a home that already hold says so.
    rows({{{u"AccountName", u"svc"}, {u"PrimaryGroup", u"svcgrp"}, {u"UserHome", u"/home/svc"}}});
    EXPECT_EQ(run(u"change"), u"true");
    EXPECT_TRUE(logged("svc is already member of primary group svcgrp"));
    EXPECT_TRUE(logged("The Homedirectory of user svc is already /home/svc"));
    EXPECT_EQ(problems(), "");
}

TEST_F(AccountsTest, MembershipSeparator) {
    rows({{{u"AccountName", u"g1"}, {u"AccountType", u"GROUP"}}, {{u"AccountName", u"g2"}, {u"AccountType", u"GROUP"}}});
    ASSERT_EQ(run(u"create"), u"true");
    struct {
        const char16_t* user;
        const char16_t* membership;
        const char16_t* separator;
        bool ok;
    } cases[] = {
        {u"u1", u"g1;g2", u";", true},
        {u"u2", u"g1;g2", u"", false},  // "," when empty: the whole text is one name
        {u"u3", u"g1, g2", u"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.membership) + u" / " + c.separator));
        rows({{{u"AccountName", c.user}, {u"AccountType", u"USER"}, {u"AccountMembership", c.membership},
               {u"MembershipSeparator", c.separator}}});
        const std::string user = quillon::toUtf8(c.user);
        if (c.ok) {
            EXPECT_EQ(run(u"create"), u"true");
        } else {
            EXPECT_THROW(run(u"create"), EIaOsAccounts);
            EXPECT_EQ(entry("etc/passwd", user), "");
        }
        for (const char* group : {"g1", "g2"}) {
            const std::string line = entry("etc/group", group);
            // A user must appear in both group lines exactly when its case succeeds.
            EXPECT_EQ(line.find(user) != std::string::npos, c.ok) << line;
        }
    }
    EXPECT_EQ(problems(), "");
}

TEST_F(AccountsTest, RunResultAndBreakOnError) {
    createServiceAccounts();
    const args_t wrongShell{{u"AccountName", u"svc"}, {u"UserShell", u"/bin/bash"}}, right{{u"AccountName", u"svc"}},
        missing{{u"AccountName", u"ghost"}};
    struct {
        const char* what;
        std::vector<args_t> rows;
        const char16_t* breakOnError;
        const char16_t* result;  // null: the run throws
    } cases[] = {
        {"a false row stays the answer", {wrongShell, right}, u"NO", u"false"},
        {"a failed row too", {missing, right}, u"NO", u"false"},
        {"all rows pass", {right, right}, u"", u"true"},
        {"no rows", {}, u"", u"true"},
        {"stop at the first", {wrongShell, right}, u"", nullptr},
        {"fail at the end", {missing, right}, u"ATEND", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rows(c.rows);
        if (c.result)
            EXPECT_EQ(run(u"checkIf", {{u"field(BREAKONERROR)", c.breakOnError}}), c.result);
        else
            EXPECT_THROW(run(u"checkIf", {{u"field(BREAKONERROR)", c.breakOnError}}), EIaOsAccounts);
    }
    // The failure summary names the table whose content it reports.
    auto summary = messages("osmod.accounts.failed");
    ASSERT_FALSE(summary.empty());
    EXPECT_TRUE(has(summary.back(), "Content of table: tOS_ACCOUNTS")) << summary.back();

    // Skipped rows are done rows.
    rows({{{u"Condition", u"no"}, {u"AccountName", u"ghost"}}, {}});
    EXPECT_EQ(run(u"change"), u"true");
    EXPECT_TRUE(logged("Nothing to do for account "));
}

TEST_F(AccountsTest, WriteBackFailureIsAWarningAndFailsTheRow) {
    rows({{{u"AccountName", u"nobody"}, {u"UserShell", u"value(NEEDED)"}}});
    // The trigger aborts every UPDATE of the table, so GETINFO can read the account but cannot
    // write the answer back; the sqlite3 command-line tool must be on PATH for the ASSERT to pass.
    const std::string sql = "CREATE TRIGGER refuse BEFORE UPDATE ON tOS_ACCOUNTS BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    ASSERT_EQ(std::system(("sqlite3 '" + dir / "keydb.sqlite" + "' \"" + sql + "\"").c_str()), 0);
    // The failed write-back is a warning for that row, so the run answers false rather than
    // throwing.
    EXPECT_EQ(run(u"getInfo", {{u"field(BREAKONERROR)", u"NO"}}), u"false");
    auto warning = messages("osmod.setRowFailed");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_TRUE(has(warning[0], R"("kind":102,"id":"osmod.setRowFailed","params":["tOS_ACCOUNTS"])")) << warning[0];
    EXPECT_TRUE(logged(" in table tOS_ACCOUNTS."));
    // The asked cell still holds value(NEEDED) because the update was refused.
    EXPECT_EQ(column(u"tOS_ACCOUNTS", u"UserShell")[0], u"value(NEEDED)");
}

// A preview judges every row as a run would and changes nothing: no account, no cell.
TEST_F(AccountsTest, PreviewPlansAndChangesNothing) {
    createServiceAccounts();
    // Rows cover create of an existing and a new user, a change that matches, remove with and
    // without an account, a failing check, a change of a missing account and a GETINFO.
    rows({{{u"OpMode", u"CREATE"}, {u"AccountName", u"svc"}, {u"AccountType", u"USER"}, {u"UserShell", u"/bin/bash"}},
          {{u"OpMode", u"CREATE"}, {u"AccountName", u"newuser"}, {u"AccountType", u"USER"}},
          {{u"OpMode", u"CHANGE"}, {u"AccountName", u"svc"}, {u"UserShell", u"/bin/sh"}, {u"UserPassword", u"Pa55-word"}},
          {{u"OpMode", u"REMOVE"}, {u"AccountName", u"svc"}, {u"UserHome", u"value(NOTREMOVE)"}},
          {{u"OpMode", u"REMOVE"}, {u"AccountName", u"ghost"}},
          {{u"OpMode", u"CHECKIF"}, {u"AccountName", u"svc"}, {u"UserShell", u"/bin/zsh"}},
          {{u"OpMode", u"CHANGE"}, {u"AccountName", u"ghost"}, {u"UserShell", u"/bin/sh"}},
          {{u"OpMode", u"GETINFO"}, {u"AccountName", u"svc"}, {u"UserShell", u"value(NEEDED)"}}});
    const std::string before = files();
    // --preview makes the host program print one planned line per row instead of acting.
    const auto r = testing_support::quillon(dir, "--kdb keydb.sqlite --root '" + dir.path().string() + "' --preview call CIaOsAccounts accountsDo");
    // '~' marks a row that would change something, '=' one already in sync, '!' one that would
    // fail: rows 1, 2, 4 give "3 to change", rows 3, 5, 8 "3 in sync", rows 6, 7 "2 would fail".
    // Each row is judged against the files as they are, so row 3 still sees /bin/sh although row 1
    // plans /bin/bash.
    EXPECT_EQ(r.out,
              "~ CIaOsAccounts row 1 CREATE svc: would set passwd shell /bin/sh -> /bin/bash\n"
              "~ CIaOsAccounts row 2 CREATE newuser: would create the user: passwd newuser:x:(next free):(default group)::"
              "(default home):(default shell), shadow newuser:! (locked), home directory made\n"
              "= CIaOsAccounts row 3 CHANGE svc: nothing to change\n"
              "~ CIaOsAccounts row 4 REMOVE svc: would remove the user, keeping its home\n"
              "= CIaOsAccounts row 5 REMOVE ghost: does not exist: nothing to remove\n"
              "! CIaOsAccounts row 6 CHECKIF svc: the account differs from the row (see the log)\n"
              "! CIaOsAccounts row 7 CHANGE ghost: The account name is missing, or the account does not exist: "
              "ACCOUNTNAME=ghost ACCOUNTTYPE=NONE OPMODE=CHANGE USERSHELL=/bin/sh \n"
              "= CIaOsAccounts row 8 GETINFO svc: checked\n"
              "true\n"
              "preview: 3 in sync, 3 to change, 2 would fail\n")
        << r.err;
    EXPECT_EQ(files(), before);
    // The GETINFO row is not written back during a preview.
    EXPECT_EQ(column(u"tOS_ACCOUNTS", u"UserShell").back(), u"value(NEEDED)");
}

TEST_F(AccountsTest, UnreadableTable) {
    // No rows were ever written, so reading the table fails, and the message names the read step.
    EXPECT_THROW(run(u"accountsDo"), EIaOsAccounts);
    auto failed = messages("osmod.accounts.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], R"("params":["tOS_ACCOUNTS","Read Table tOS_ACCOUNTS"])")) << failed[0];
}

TEST_F(AccountsTest, EvalTableChecksFieldsAndRows) {
    rows({{{u"OpMode", u"CREATE"}, {u"AccountName", u"a"}, {u"AccountType", u"USER"}, {u"UserHome", u"/home/a"}},
          {{u"OpMode", u"GETINFO"}, {u"AccountId", u"7"}, {u"UserShell", u"value(NEEDED)"}},
          {{u"Condition", u"no"}}});
    // Rows with different modes, and a row skipped by Condition, all pass; each adds one
    // evalTableSucceeded message.
    EXPECT_EQ(run(u"evalTable"), u"true");
    EXPECT_EQ(messages("osmod.accounts.evalTableSucceeded").size(), 3u);
    // The doubled backslash matches a line break escaped as \n inside the JSON log line.
    EXPECT_TRUE(logged("The Operation EVALTABLE is performed for the following account: \\n"));

    struct {
        args_t row;
        const char* logLine;
    } cases[] = {
        {{{u"Condition", u"maybe"}, {u"AccountName", u"a"}}, "The field CONDITION with the value MAYBE is not valid."},
        {{{u"OpMode", u"rename"}, {u"AccountName", u"a"}}, "The field OPMODE with the value RENAME is not valid."},
        {{{u"AccountType", u"robot"}, {u"AccountName", u"a"}}, "The field ACCOUNTTYPE with the value ROBOT is not valid."},
        {{{u"UserHome", u""}, {u"OpMode", u"CHANGE"}}, "Accountname or AccountId must be specified."},
        {{{u"OpMode", u"GETINFO"}, {u"AccountName", u"a"}, {u"UserPassword", u"value(NEEDED)"}}, "Userpassword cannot be requested."},
        {{{u"OpMode", u"CREATE"}, {u"AccountId", u"5"}}, "Accountname must be specified."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        rows({c.row});
        // Each bad row must add exactly one evalTableFailed message and throw.
        const std::size_t mark = messages("osmod.accounts.evalTableFailed").size();
        EXPECT_THROW(run(u"evalTable"), EIaOsAccounts);
        EXPECT_EQ(messages("osmod.accounts.evalTableFailed").size(), mark + 1);
        EXPECT_TRUE(logged(c.logLine));
    }
}

TEST_F(AccountsTest, IdsOfNamedAccounts) {
    createServiceAccounts();
    struct {
        args_t args;
        const char16_t* id;
    } cases[] = {
        {{{u"AccountName", u"svc"}}, u"3001"},
        {{{u"AccountName", u"svcgrp"}, {u"AccountType", u"group"}}, u"3000"},
        {{{u"AccountName", u"svcgrp"}, {u"AccountType", u"USER"}}, u""},
        {{{u"AccountName", u"nobody"}, {u"AccountType", u"NONE"}, {u"AccountId", u"1"}}, u"65534"},
        {{{u"AccountName", u"ghost"}}, u""},
        {{}, u""},
    };
    for (const auto& c : cases)
        for (const char16_t* method : {u"getId", u"getExistingId"}) {
            SCOPED_TRACE(quillon::toUtf8(iastring(method) + u" " + row_to_iastring(c.args)));
            EXPECT_EQ(run(method, c.args), c.id);
        }

    // Accounts that cannot be read are a failure, not "no such account".
    fs::rename(dir.path() / "etc/passwd", dir.path() / "etc/passwd.away");
    fs::create_directory(dir.path() / "etc/passwd");
    EXPECT_THROW(run(u"getId", {{u"AccountName", u"svc"}}), EIaOsAccounts);
    auto failed = messages("osmod.accounts.PreconditionName");
    ASSERT_EQ(failed.size(), 1u);
    // The failure text quotes the arguments of the call.
    EXPECT_TRUE(has(failed[0], "Argument map: AccountName='svc' ")) << failed[0];

    // With this variable set, even an empty value, getId answers "" without reading the files, so
    // it does not throw; it is unset afterwards so the tests that follow run the module again.
    setenv("MODULE_DISABLE_CIaOsAccounts", "", 1);
    EXPECT_EQ(run(u"getId", {{u"AccountName", u"svc"}}), u"");
    unsetenv("MODULE_DISABLE_CIaOsAccounts");
}

}  // namespace
