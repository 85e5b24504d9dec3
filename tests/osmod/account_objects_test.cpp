// CIaOsAccount through the real module, on a temporary system root.
#include <filesystem>

#include "host/sy/account.h"
#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"
#include "support/account_root.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ModuleTest;

// Runs CIaOsAccount through the module's text interface against account files written under dir.
class AccountObjectsTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        // The tests below hard-code handles "0" to "3", which depend on the instance being
        // destroyed here.
        testing_support::makeAccountRoot(dir.path());
        // A fresh object: handles count from 0.
        CClassRegistry::instance().find(u"CIaOsAccount")->destroyInstance();
    }
    // Every argument and answer is text: handles are decimal numbers, and yes/no answers are
    // "true" or "false".
    static iastring obj(const char16_t* method, const args_t& args = {}) { return call(u"CIaOsAccount", method, args); }
    static iastring name(const iastring& handle) { return obj(u"getName", {{u"index", handle}}); }
    // The names of an iterator's accounts, walked as a script walks it.
    static iastring walk(const iastring& iterator) {
        iastringlist names;
        // The iterator is driven by its handle, just as a script drives it. Each accountIterGet
        // yields an account handle, which is turned into a name. An empty iterator gives "".
        for (; obj(u"accountIterIsDone", {{u"index", iterator}}) == u"false"; obj(u"accountIterNext", {{u"index", iterator}}))
            names.push_back(name(obj(u"accountIterGet", {{u"index", iterator}})));
        return stringJoin(names, u",");
    }
    // Returns the first line starting with "account:", so "u1" does not match a "u10" line.
    // Returns "" when no line matches.
    std::string entry(const char* file, const std::string& account) {
        std::istringstream in(testing_support::readFile(dir / file));
        for (std::string l; std::getline(in, l);)
            if (l.rfind(account + ":", 0) == 0) return l;
        return {};
    }
    // Counts transaction closes that carry flag 1; the tests treat these as failed transactions.
    std::vector<std::string> failedCloses() {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"txn\"") && has(l, "\"flag\":1")) out.push_back(l);
        return out;
    }
};

TEST_F(AccountObjectsTest, LookUpsAndTheirAnswers) {
    // Handles are given out in call order, and a repeated lookup of the same account still takes a
    // new one.
    EXPECT_EQ(obj(u"getAccount", {{u"type", u"USER"}, {u"id", u"root"}}), u"0");
    EXPECT_EQ(obj(u"getAccount", {{u"type", u"USER"}, {u"id", u"root"}}), u"1") << "the same account, a new handle";
    EXPECT_EQ(obj(u"getAccount", {{u"type", u"GROUP"}, {u"id", u"users"}}), u"2");
    EXPECT_EQ(obj(u"getAccount", {{u"type", u"USER"}, {u"id", u"nobody"}}), u"3");
    // The service's own domain, used below both as it is and in upper case for isRoot.
    const iastring domain = CMoObjects::getSyslibFactory().getAccountService().domain();
    struct {
        const char16_t* method;
        args_t args;
        iastring result;
    } cases[] = {
        {u"getName", {{u"index", u"1"}}, u"root"},
        {u"getId", {{u"index", u"3"}}, u"65534"},
        {u"getAccountType", {{u"index", u"0"}}, u"USER"},
        {u"getAccountType", {{u"index", u"2"}}, u"GROUP"},
        {u"getDescription", {{u"index", u"3"}}, u"nobody"},
        {u"getDomain", {{u"index", u"2"}}, domain},
        {u"getHomeDirectory", {{u"index", u"3"}}, u"/nonexistent"},
        {u"getLoginShell", {{u"index", u"0"}}, u"/bin/bash"},
        {u"isRoot", {{u"index", u"0"}}, u"true"},
        {u"isRoot", {{u"index", u"0"}, {u"domain", stringToUpper(domain)}}, u"true"},
        {u"isRoot", {{u"index", u"0"}, {u"domain", u"elsewhere.example"}}, u"false"},
        {u"isRoot", {{u"index", u"3"}}, u"false"},
        {u"isMember", {{u"index", u"3"}, {u"group", u"nogroup"}}, u"true"},
        {u"isMember", {{u"index", u"3"}, {u"group", u"users"}}, u"false"},
        {u"hasPassword", {{u"index", u"0"}}, u"false"},
        {u"isExisting", {{u"type", u"USER"}, {u"id", u"nobody"}}, u"true"},
        {u"isExisting", {{u"type", u"GROUP"}, {u"id", u"nobody"}}, u"false"},
        {u"isExisting", {{u"type", u"GROUP"}, {u"id", u"nogroup"}}, u"true"},
        {u"isExisting", {{u"type", u"USER"}, {u"id", u"ghost"}}, u"false"},
        {u"getPublicId", {{u"id", u"Everyone"}}, u"users"},
        {u"getPublicId", {{u"id", u"Administrators"}}, u"root"},
        {u"getPublicId", {{u"id", u"System"}}, u"root"},
    };
    for (const auto& c : cases) {
        // The trace shows the method and its arguments, so a failing row can be told apart.
        SCOPED_TRACE(quillon::toUtf8(iastring(c.method) + u" " + row_to_iastring(c.args)));
        EXPECT_EQ(obj(c.method, c.args), c.result);
    }
    // getPrimaryGroup answers a handle, which is then turned into a name.
    EXPECT_EQ(name(obj(u"getPrimaryGroup", {{u"index", u"3"}})), u"nogroup");
    EXPECT_EQ(walk(obj(u"getMembership", {{u"index", u"0"}})), u"root");
    // The users group of the test root lists no members.
    EXPECT_EQ(walk(obj(u"getMembers", {{u"index", u"2"}})), u"");
    // Lookups that succeed close no transaction as failed.
    EXPECT_TRUE(failedCloses().empty());

    // A user whose primary GID names no group has no primary group.
    testing_support::writeFile(dir / "etc/passwd", testing_support::readFile(dir / "etc/passwd") + "orphan:x:1500:4242::/:/bin/sh\n");
    const iastring orphan = obj(u"getAccount", {{u"type", u"USER"}, {u"id", u"orphan"}});
    // "-1" stands for no handle.
    EXPECT_EQ(obj(u"getPrimaryGroup", {{u"index", orphan}}), u"-1");
}

TEST_F(AccountObjectsTest, BadHandlesTypesAndKinds) {
    // After SetUp no handle exists yet, so even "0" is beyond the table. Every case expects
    // std::out_of_range with the text "vector".
    for (const char16_t* handle : {u"-1", u"0", u"99"}) {
        SCOPED_TRACE(quillon::toUtf8(handle));
        try {
            obj(u"getName", {{u"index", handle}});
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "vector");
        }
    }
    for (const auto& l : logLines()) EXPECT_FALSE(has(l, "\"type\":\"message\"")) << "a handle beyond the table logs nothing: " << l;

    // Makes handle 0 a group, so index "0" below refers to a group.
    obj(u"getAccount", {{u"type", u"GROUP"}, {u"id", u"users"}});
    // A handle that is not a number, and a missing handle, are both argument type errors.
    EXPECT_THROW(obj(u"getName", {{u"index", u"first"}}), EBadModuleArgumentType);
    EXPECT_THROW(obj(u"getName", {}), EBadModuleArgumentType);
    EXPECT_THROW(obj(u"getHomeDirectory", {{u"index", u"0"}}), std::invalid_argument) << "a group is no user";
    EXPECT_THROW(obj(u"getMembers", {{u"index", obj(u"getAccount", {{u"type", u"USER"}, {u"id", u"root"}})}}), std::invalid_argument);
    // An account that does not exist throws ESyException rather than answering a handle.
    EXPECT_THROW(obj(u"getAccount", {{u"type", u"USER"}, {u"id", u"ghost"}}), ESyException);

    // Enumeration texts are compared exactly; a miss is reported, the transaction fails.
    struct {
        const char16_t* method;
        args_t args;
        const char* params;
    } conversions[] = {
        {u"getPublicId", {{u"id", u"everyone"}}, R"(["ePublicId","everyone"])"},
        {u"isExisting", {{u"type", u"user"}, {u"id", u"root"}}, R"(["eAccountType","user"])"},
        {u"getAccount", {{u"type", u""}, {u"id", u"root"}}, R"(["eAccountType",""])"},
    };
    for (const auto& c : conversions) {
        SCOPED_TRACE(c.params);
        // Counted before each call, so each row must add exactly one failed close.
        const std::size_t closes = failedCloses().size();
        try {
            obj(c.method, c.args);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "conversion error");
        }
        auto reported = messages("modlib.conversionFromStringFailed");
        ASSERT_FALSE(reported.empty());
        // The report carries kind 103 and, as its params, the enumeration's name and the rejected
        // text.
        EXPECT_TRUE(has(reported.back(), std::string("\"kind\":103,\"id\":\"modlib.conversionFromStringFailed\",\"params\":") + c.params))
            << reported.back();
        EXPECT_EQ(failedCloses().size(), closes + 1);
    }
}

TEST_F(AccountObjectsTest, CreateChangeAndRemove) {
    // An empty id leaves the choice to the service, which gives 2000 here.
    const iastring g2 = obj(u"createGroup", {{u"name", u"g2"}, {u"id", u""}});
    const iastring g1 = obj(u"createGroup", {{u"name", u"g1"}, {u"id", u"3000"}});
    EXPECT_EQ(obj(u"getId", {{u"index", g2}}), u"2000");
    const iastring u = obj(u"createUser", {{u"name", u"u1"},
                                           {u"id", u"3001"},
                                           {u"comment", u"User One"},
                                           {u"home", u"/home/u1"},
                                           {u"shell", u"/bin/sh"},
                                           {u"password", u"Pa55-word"},
                                           {u"groupsB", u"g2"},
                                           {u"groups", u"g1"}});
    // Without a primary group argument the user gets GID 100, and the password field holds "x".
    EXPECT_EQ(entry("etc/passwd", "u1"), "u1:x:3001:100:User One:/home/u1:/bin/sh");
    EXPECT_TRUE(fs::is_directory(dir.path() / "home/u1"));
    // users is the primary group from GID 100; g2 comes from groupsB and g1 from groups.
    EXPECT_EQ(walk(obj(u"getMembership", {{u"index", u}})), u"users,g2,g1") << "primary first, then in etc/group order";
    EXPECT_EQ(walk(obj(u"getMembers", {{u"index", g1}})), u"u1");
    EXPECT_EQ(obj(u"checkPassword", {{u"index", u}, {u"password", u"Pa55-word"}}), u"true");
    // Answers the input only when it matches the stored password, and "" otherwise.
    EXPECT_EQ(obj(u"getUserPassword", {{u"index", u}, {u"inputPassword", u"Pa55-word"}}), u"Pa55-word");
    EXPECT_EQ(obj(u"getUserPassword", {{u"index", u}, {u"inputPassword", u"wrong"}}), u"");
    EXPECT_EQ(obj(u"getUserPassword", {{u"index", g1}, {u"inputPassword", u"Pa55-word"}}), u"") << "a group has none";

    // Every action answers the empty text.
    struct {
        const char16_t* method;
        args_t args;
    } actions[] = {
        {u"setDescription", {{u"index", u}, {u"description", u"Renamed user"}}},
        {u"setLoginShell", {{u"index", u}, {u"shell", u"/bin/bash"}}},
        {u"setPassword", {{u"index", u}, {u"password", u"N3w-word"}}},
        {u"setPrimaryGroup", {{u"index", u}, {u"groupIndex", g1}}},
        {u"cancelMembership", {{u"index", u}, {u"groupIndex", g2}}},
        {u"rename", {{u"index", u}, {u"name", u"u2"}}},
        {u"rename", {{u"index", g2}, {u"name", u"g3"}}},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(quillon::toUtf8(a.method));
        EXPECT_EQ(obj(a.method, a.args), u"");
    }
    // After the actions: the new name, g1's GID 3000 as primary, the new shell and description,
    // and the home directory that rename left unchanged.
    EXPECT_EQ(entry("etc/passwd", "u2"), "u2:x:3001:3000:Renamed user:/home/u1:/bin/bash");
    EXPECT_EQ(obj(u"checkPassword", {{u"index", u}, {u"password", u"N3w-word"}}), u"true");
    EXPECT_EQ(name(obj(u"getPrimaryGroup", {{u"index", u}})), u"g1");
    // g2 was renamed g3 and the user's membership was cancelled.
    EXPECT_EQ(obj(u"isMember", {{u"index", u}, {u"group", u"g3"}}), u"false");
    EXPECT_EQ(obj(u"setMembership", {{u"index", u}, {u"groupIndex", g2}}), u"");
    EXPECT_EQ(walk(obj(u"getMembers", {{u"index", g2}})), u"u2");
    EXPECT_EQ(obj(u"removeMember", {{u"index", g2}, {u"accountIndex", u}}), u"");
    EXPECT_EQ(obj(u"addMember", {{u"index", g2}, {u"accountIndex", u}}), u"");
    // The remove and re-add leave u2 a member of g3 again.
    EXPECT_EQ(obj(u"isMember", {{u"index", u}, {u"group", u"g3"}}), u"true");
    // The primary group cannot be left; a user is no group to join.
    EXPECT_THROW(obj(u"cancelMembership", {{u"index", u}, {u"groupIndex", g1}}), ESyException);
    EXPECT_THROW(obj(u"setMembership", {{u"index", g1}, {u"groupIndex", u}}), std::invalid_argument);
    // An empty report means the account files agree with each other after the changes.
    EXPECT_EQ(testing_support::accountFileProblems(dir.path()), "");

    // Only a name and a group are given; the home this user gets is removed with it below.
    const iastring other = obj(u"createUser", {{u"name", u"u3"}, {u"groups", u"g3"}});
    EXPECT_EQ(obj(u"removeWithoutHome", {{u"index", u}}), u"");
    EXPECT_EQ(obj(u"remove", {{u"index", other}}), u"");
    // The groups go after their members.
    EXPECT_EQ(obj(u"remove", {{u"index", g2}}), u"");
    EXPECT_EQ(obj(u"remove", {{u"index", g1}}), u"");
    EXPECT_TRUE(fs::is_directory(dir.path() / "home/u1")) << "kept";
    EXPECT_FALSE(fs::exists(dir.path() / "home/u3")) << "removed with its user";
    for (const char* gone : {"u2", "u3"}) EXPECT_EQ(entry("etc/passwd", gone), "") << gone;
    for (const char* gone : {"g1", "g3"}) EXPECT_EQ(entry("etc/group", gone), "") << gone;
    EXPECT_EQ(testing_support::accountFileProblems(dir.path()), "");
    // These are the cancelMembership and setMembership throws above.
    EXPECT_EQ(failedCloses().size(), 2u) << "the two refused changes";
}

TEST_F(AccountObjectsTest, MinimumPasswordLengthFromTheRoot) {
    struct {
        // The case field loginDefs is tested for nullptr (no file) and for "/" (a directory in
        // place of the file).
        const char* loginDefs;  // nullptr: no file; "/": a directory in its place
        const char16_t* length;
        const char* logged;
    } cases[] = {
        {"PASS_MIN_LEN 9\n", u"9", nullptr},
        {"PASS_MIN_LEN 0\n", u"0", nullptr},
        {"PASS_MIN_LEN -2\n", u"5", nullptr},
        {"UID_MIN 1000\n", u"5", "etc/login.defs) is not set. Assuming 5."},
        {nullptr, u"5", "etc/login.defs) is not set. Assuming 5."},
        {"/", u"5", "Reading PASS_MIN_LEN failed: "},
    };
    const std::string defs = dir / "etc/login.defs";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loginDefs ? c.loginDefs : "(none)");
        // Cleared on each pass, so a file or directory from the previous case never lingers.
        fs::remove_all(defs);
        // A directory at the file's path makes the read itself fail, which logs a different
        // message from a missing setting.
        if (c.loginDefs && std::string(c.loginDefs) == "/")
            fs::create_directory(defs);
        else if (c.loginDefs)
            testing_support::writeFile(defs, c.loginDefs);
        EXPECT_EQ(obj(u"getMinPasswordLength", {{u"domain", u"anywhere"}}), c.length);
        if (!c.logged) continue;
        bool found = false;
        // Passes when any log line contains the expected fragment.
        for (const auto& l : logLines()) found |= has(l, c.logged);
        EXPECT_TRUE(found);
    }
}

}  // namespace

namespace {

class AccountObjectsPreviewTest : public AccountObjectsTest {
protected:
    // Set in the constructor, so it is on before SetUp runs.
    AccountObjectsPreviewTest() { previewOn = true; }
};

// A preview looks accounts up and refuses every change, leaving the files as they were.
TEST_F(AccountObjectsPreviewTest, LooksUpAndRefusesChanges) {
    // A snapshot of the account files, compared again after the refused changes.
    const std::string before = testing_support::accountFiles(dir.path());
    const iastring root = obj(u"getAccount", {{u"type", u"USER"}, {u"id", u"root"}});
    EXPECT_EQ(obj(u"getName", {{u"index", root}}), u"root");
    struct {
        const char16_t* method;
        args_t args;
    } changes[] = {
        {u"createUser", {{u"name", u"u1"}}},
        {u"createGroup", {{u"name", u"g1"}}},
        {u"setPassword", {{u"index", root}, {u"password", u"x"}}},
        {u"remove", {{u"index", root}}},
        {u"rename", {{u"index", root}, {u"name", u"toor"}}},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(quillon::toUtf8(c.method));
        // Every change, whether it creates, sets, removes or renames, is refused with
        // EPreviewRefused.
        EXPECT_THROW(obj(c.method, c.args), EPreviewRefused);
    }
    EXPECT_EQ(testing_support::accountFiles(dir.path()), before);
}

}  // namespace
