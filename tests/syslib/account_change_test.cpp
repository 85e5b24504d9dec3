// Account changes through shadow-utils (--prefix) and the library's own shadow and group
// edits, always on a temporary root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "host/sy/account.h"
#include "support/sy_expect.h"
#include "support/system_root.h"
#include "syslib/services.h"

namespace fs = std::filesystem;
using quillon::toUtf8;
using testing_support::CSystemRoot;
using testing_support::expectSyError;

namespace {

// Each test gets a fresh root, whose login.defs sets a UID and GID range of 2000–60000, and a
// service built on it.
class AccountChange : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.at("home"));
        CSyslibConfig config = m_root.config("testhost");
        // config.root is the root path with "/" added, exercising the trailing slash.
        config.root += "/";  // a trailing slash must not matter
        m_service = makeAccountService(config);
    }

    // Joins the names with a trailing blank: "appgrp users extra ".
    static std::string names(const std::vector<CIaRef<ISyGroup>>& groups) {
        std::string out;
        for (auto& g : groups) out += toUtf8(g->name()) + " ";
        return out;
    }

    CSystemRoot m_root{
        {"passwd", "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"},
        {"group", "root:x:0:\nusers:x:100:\nnogroup:x:65534:\n"},
        {"shadow", "root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n"},
        {"gshadow", "root:*::\nusers:*::\nnogroup:*::\n"},
        {"login.defs", "UID_MIN 2000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 60000\nUSERGROUPS_ENAB no\nPASS_MIN_LEN 7\n"}};
    std::shared_ptr<ISyAccountService> m_service;
};

TEST_F(AccountChange, CreateUserAndGroupFromDescriptions) {
    // The group id is given as decimal text; the empty text at the next call leaves the choice of
    // id to the service.
    auto group = m_service->createGroup(u"appgrp", u"3000");
    EXPECT_EQ(group->id(), 3000u);
    m_service->createGroup(u"extra", u"");

    CSyNewUser nu;
    nu.name = u"appuser";
    nu.id = u"2500";
    nu.primaryGroup = u"appgrp";
    nu.groups = {u"users", u"extra"};
    nu.description = u"App User";
    nu.home = u"/home/appuser";
    nu.shell = u"/bin/sh";
    nu.password = u"Pa55word!";
    auto user = m_service->createUser(nu);

    EXPECT_EQ(user->id(), 2500u);
    EXPECT_EQ(user->primaryGroup()->name(), u"appgrp");
    // The primary group comes first, then the groups in the order given.
    EXPECT_EQ(names(user->memberships()), "appgrp users extra ");
    EXPECT_EQ(user->description(), u"App User");
    EXPECT_EQ(user->homeDirectory(), u"/home/appuser");
    EXPECT_EQ(user->loginShell(), u"/bin/sh");
    EXPECT_TRUE(fs::is_directory(m_root.at("home/appuser")));
    EXPECT_TRUE(user->hasPassword());
    EXPECT_TRUE(user->checkPassword(u"Pa55word!"));
    EXPECT_FALSE(user->checkPassword(u"Pa55word"));
    // The member lists of both files name the user.
    EXPECT_EQ(m_root.entry("group", "extra").substr(m_root.entry("group", "extra").rfind(':')), ":appuser");
    EXPECT_NE(m_root.entry("gshadow", "extra").find("appuser"), std::string::npos);

    // The clear text is in no file; the shadow file keeps its mode.
    for (auto* f : {"passwd", "shadow", "group", "gshadow"}) EXPECT_EQ(m_root.read(f).find("Pa55word"), std::string::npos) << f;
    // The fixture's 0640 survives the rewrite of shadow.
    EXPECT_EQ(fs::status(m_root.etc("shadow")).permissions(), static_cast<fs::perms>(0640));

    // A user without a password is created locked.
    nu = CSyNewUser();
    nu.name = u"plain";
    auto plain = m_service->createUser(nu);
    EXPECT_FALSE(plain->hasPassword());
    // The lower bound of 2000 is UID_MIN from the fixture's login.defs.
    EXPECT_GE(plain->id(), 2000u);
}

TEST_F(AccountChange, BadDescriptionsChangeNothing) {
    // Every failing case must leave passwd and group byte-identical to this snapshot.
    std::string before = m_root.read("passwd") + m_root.read("group");
    struct Case {
        const char* what;
        CSyNewUser user;
        ESyException::Kind kind;
    } cases[] = {
        {"empty name", {u"", u"", u"", {}, u"", u"", u"", u""}, ESyException::INVALID_ARGUMENT},
        {"id not a number", {u"x1", u"12a", u"", {}, u"", u"", u"", u""}, ESyException::INVALID_ARGUMENT},
        {"negative id", {u"x1", u"-5", u"", {}, u"", u"", u"", u""}, ESyException::INVALID_ARGUMENT},
        {"unknown primary group", {u"x1", u"", u"nosuch", {}, u"", u"", u"", u""}, ESyException::NOT_FOUND},
        {"unknown group", {u"x1", u"", u"", {u"users", u"nosuch"}, u"", u"", u"", u""}, ESyException::NOT_FOUND},
        {"id in use", {u"x1", u"0", u"", {}, u"", u"", u"", u""}, ESyException::OS_ERROR},
        {"name taken", {u"root", u"", u"", {}, u"", u"", u"", u""}, ESyException::OS_ERROR},
        {"name like an option", {u"-x", u"", u"", {}, u"", u"", u"", u""}, ESyException::OS_ERROR},
    };
    // The first five cases are rejected with INVALID_ARGUMENT or NOT_FOUND; the last three reach
    // useradd and fail there, so the test expects OS_ERROR with "useradd" in the text.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            m_service->createUser(c.user);
            // Reached only when createUser did not throw.
            ADD_FAILURE() << "created";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            if (c.kind == ESyException::OS_ERROR) {
                EXPECT_NE(std::string(e.what()).find("useradd"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(m_root.read("passwd") + m_root.read("group"), before);
    }
    EXPECT_THROW(m_service->createGroup(u"users", u""), ESyException);
    // 4294967296 is 2^32, one past the 32-bit id range.
    EXPECT_THROW(m_service->createGroup(u"g", u"4294967296"), ESyException);
    EXPECT_EQ(m_root.read("passwd") + m_root.read("group"), before);
}

TEST_F(AccountChange, ModifyUser) {
    auto staff = m_service->createGroup(u"staff", u"3100");
    auto other = m_service->createGroup(u"other", u"3101");
    CSyNewUser nu;
    nu.name = u"carol";
    nu.primaryGroup = u"users";
    auto carol = m_service->createUser(nu);

    carol->setDescription(u"Carol C");
    carol->setHomeDirectory(u"/srv/carol");
    carol->setLoginShell(u"/bin/bash");
    carol->setPrimaryGroup(*staff);
    carol->addMembership(*other);
    carol->addMembership(*other);  // already a member: no change
    EXPECT_EQ(names(carol->memberships()), "staff other ");
    // Adding from the group side; users lands between staff and other, not after other.
    m_service->getGroup(u"users")->addMember(*carol);
    EXPECT_EQ(names(carol->memberships()), "staff users other ");

    // A fresh object, so the changes are checked as stored rather than as held by carol.
    auto fresh = m_service->getUser(u"carol");
    EXPECT_EQ(fresh->description(), u"Carol C");
    EXPECT_EQ(fresh->homeDirectory(), u"/srv/carol");
    EXPECT_EQ(fresh->loginShell(), u"/bin/bash");
    EXPECT_EQ(fresh->primaryGroupId(), 3100u);
    EXPECT_NE(m_root.entry("gshadow", "other").find("carol"), std::string::npos);

    carol->cancelMembership(*other);
    EXPECT_FALSE(carol->isMember(u"other"));
    // The exact line shows an empty member list after the cancel.
    EXPECT_EQ(m_root.entry("group", "other"), "other:x:3101:");
    EXPECT_EQ(m_root.entry("gshadow", "other").find("carol"), std::string::npos);
    // Canceling the primary group fails with EINVAL.
    expectSyError(ESyException::INVALID_ARGUMENT, EINVAL, [&] { carol->cancelMembership(*staff); });  // the primary group

    carol->rename(u"caroline");
    EXPECT_EQ(carol->name(), u"caroline");
    EXPECT_TRUE(carol->isMember(u"users"));  // the member list follows the rename
    // The old name no longer finds a user.
    EXPECT_FALSE(m_service->findAccount(u"carol", SY_ACCOUNT_USER));

    // shadow-utils' refusal reaches the caller with its own text.
    try {
        // A colon in the shell would split a passwd field; usermod refuses it.
        carol->setLoginShell(u"bad:shell");
        ADD_FAILURE();
    } catch (const ESyException& e) {
        EXPECT_EQ(e.kind(), ESyException::OS_ERROR);
        EXPECT_NE(std::string(e.what()).find("usermod"), std::string::npos) << e.what();
    }
}

TEST_F(AccountChange, PasswordUnderAnotherRootReplacesTheShadowEntry) {
    CSyNewUser nu;
    nu.name = u"dave";
    auto dave = m_service->createUser(nu);
    // Rewrites shadow with a comment line and mode 0600, and group 42 is set next; chown needs the
    // rights to do so, and the test stops at the ASSERT without them.
    m_root.write({"shadow", m_root.read("shadow") + "# kept comment\n", 0600});
    ASSERT_EQ(chown(m_root.etc("shadow").c_str(), 0, 42), 0);
    std::string before = m_root.read("shadow");
    std::string daveBefore = m_root.entry("shadow", "dave");

    dave->setPassword(u"first-pass");
    EXPECT_TRUE(dave->checkPassword(u"first-pass"));
    // A colon is accepted as part of the password.
    dave->setPassword(u"second:pass");  // a colon belongs to the password, not the format
    EXPECT_TRUE(dave->checkPassword(u"second:pass"));
    EXPECT_FALSE(dave->checkPassword(u"first-pass"));

    struct stat st {};
    ASSERT_EQ(stat(m_root.etc("shadow").c_str(), &st), 0);
    // The mode and group set above survive the rewrite, and no lock file is left behind.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_gid, 42u);
    EXPECT_FALSE(fs::exists(m_root.etc("shadow.lock")));

    // Only dave's hash and date changed; every other line, the comment included, stayed.
    std::string after = m_root.read("shadow");
    std::string daveAfter = m_root.entry("shadow", "dave");
    std::string rest = after;
    // Putting dave's old line back must reproduce the file before the change, proving that no
    // other line moved.
    rest.replace(rest.find(daveAfter), daveAfter.size(), daveBefore);
    EXPECT_EQ(rest, before);
    EXPECT_EQ(after.find("second"), std::string::npos);
    std::vector<std::string> fields;
    std::istringstream split(daveAfter);
    for (std::string f; std::getline(split, f, ':');) fields.push_back(f);
    ASSERT_GE(fields.size(), 3u);
    // The third field is days since the epoch; 1,700,000,000 s / 86400 gives 19675.
    EXPECT_EQ(fields[2], std::to_string(time(nullptr) / 86400));  // date of the last change

    // Bad passwords change nothing; an injected line would have named another account.
    for (const char16_t* bad : {u"", u"x\nroot:owned", u"x\r"}) {
        SCOPED_TRACE(toUtf8(bad));
        EXPECT_THROW(dave->setPassword(bad), ESyException);
        EXPECT_EQ(m_root.read("shadow"), after);
    }
}

TEST_F(AccountChange, StaleLockIsTakenOverAndTheEntryMustExist) {
    CSyNewUser nu;
    nu.name = u"erin";
    auto erin = m_service->createUser(nu);
    // A lock left by a process that no longer runs.
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    m_root.write({"shadow.lock", std::to_string(child)});
    erin->setPassword(u"after-stale-lock");
    EXPECT_TRUE(erin->checkPassword(u"after-stale-lock"));
    EXPECT_FALSE(fs::exists(m_root.etc("shadow.lock")));

    // No shadow line for the user: a clear failure, the file untouched.
    std::string shadow = m_root.read("shadow");
    std::string erinLine = m_root.entry("shadow", "erin");
    // The +1 also removes the newline after erin's line.
    m_root.write({"shadow", shadow.replace(shadow.find(erinLine), erinLine.size() + 1, ""), 0640});
    shadow = m_root.read("shadow");
    // A missing entry gives NOT_FOUND with ENOENT, and the file is unchanged.
    expectSyError(ESyException::NOT_FOUND, ENOENT, [&] { erin->setPassword(u"whatever1"); });
    EXPECT_EQ(m_root.read("shadow"), shadow);
}

TEST_F(AccountChange, RemoveWithAndWithoutHome) {
    CSyNewUser nu;
    nu.name = u"gone";
    m_service->createUser(nu);
    nu.name = u"keeps";
    m_service->createUser(nu);
    ASSERT_TRUE(fs::is_directory(m_root.at("home/gone")));
    ASSERT_TRUE(fs::is_directory(m_root.at("home/keeps")));

    auto gone = m_service->getUser(u"gone");
    // remove() deletes the home directory too; the removed object then throws on use.
    gone->remove();
    EXPECT_FALSE(m_service->findAccount(u"gone", SY_ACCOUNT_USER));
    EXPECT_FALSE(fs::exists(m_root.at("home/gone")));
    EXPECT_THROW(gone->setLoginShell(u"/bin/sh"), ESyException);

    // removeWithoutHome() keeps the directory but removes the shadow entry.
    m_service->getUser(u"keeps")->removeWithoutHome();
    EXPECT_FALSE(m_service->findAccount(u"keeps", SY_ACCOUNT_USER));
    EXPECT_TRUE(fs::is_directory(m_root.at("home/keeps")));
    EXPECT_EQ(m_root.entry("shadow", "keeps"), "");
}

TEST_F(AccountChange, GroupRenameRemoveAndLimits) {
    auto g = m_service->createGroup(u"team", u"3200");
    g->rename(u"crew");
    EXPECT_EQ(m_service->getGroupById(3200)->name(), u"crew");
    EXPECT_EQ(g->description(), u"");
    // Groups have no description: it reads as empty, and setting one gives NOT_SUPPORTED with
    // ENOTSUP.
    expectSyError(ESyException::NOT_SUPPORTED, ENOTSUP, [&] { g->setDescription(u"text"); });

    CSyNewUser nu;
    nu.name = u"member";
    nu.primaryGroup = u"crew";
    auto member = m_service->createUser(nu);
    // The primary group of a user cannot go.
    EXPECT_THROW(g->remove(), ESyException);
    member->removeWithoutHome();
    g->remove();
    EXPECT_FALSE(m_service->findAccount(u"crew", SY_ACCOUNT_GROUP));
    EXPECT_EQ(m_root.entry("gshadow", "crew"), "");
}

}  // namespace
