// Account look-ups, properties, well-known accounts and password checks on a temporary root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "host/sy/account.h"
#include "support/system_root.h"
#include "syslib/services.h"

namespace fs = std::filesystem;
using quillon::fromUtf8;
using quillon::toUtf8;
using testing_support::CSystemRoot;

namespace {

// crypt(3), SHA-512, of "s3cret pass" and of "bob".
const std::string kAliceHash =
    "$6$kestrumtestsalt$ontvkkANIRygdd8QrYCQqSD2FARPrjVykYL9SjtX50qKtLi/5/VM1EfNzV89wm9UQKO8Jksjig7O2Z7oFOJX91";
// Bob's shadow entry puts '!' before this hash, so the account is locked and the hash must never
// match.
const std::string kBobHash =
    "$6$othersalt$J/SBlqDtXdd9jqKTCAAo9TVATMgogPo55o1uHWl9oUG3o4QvnmvelkreEmFkLFm89rQDRyyIPgiX0JxsT1zfM0";

class AccountLookup : public ::testing::Test {
protected:
    // Each test gets a service for host "myhost". service() builds another one over the same root,
    // e.g. with an empty host name.
    void SetUp() override { m_service = service("myhost"); }
    std::shared_ptr<ISyAccountService> service(const std::string& hostname) {
        return makeAccountService(m_root.config(hostname));
    }

    // The passwd fixture mixes valid users with a comment, a non-numeric UID, a three-field line
    // and a '+' line, all of which the tests expect to be skipped. "staff" and "bob" are both user
    // and group names. Group "staff" lists alice twice and the unknown "ghost". Shadow and gshadow
    // are created with mode 0640.
    CSystemRoot m_root{
        {"passwd",
         "root:x:0:0:root:/root:/bin/bash\n"
         "# a comment line\n"
         "broken:x:notanumber:0::/:/bin/sh\n"
         "short:x:5\n"
         "+nisuser::::::\n"
         "alice:x:1000:100:Alice A,,,:/home/alice:/bin/bash\n"
         "bob:x:1001:1001:Bob:/home/bob:/bin/sh\n"
         "locked:x:1002:100::/home/locked:/bin/sh\n"
         "nopass:x:1003:100::/home/nopass:/bin/sh\n"
         "star:x:1004:100::/home/star:/bin/sh\n"
         "orphan:x:1005:4242::/home/orphan:/bin/sh\n"
         "staff:x:1006:100::/home/staff:/bin/sh\n"},
        {"group",
         "root:x:0:\n"
         "users:x:100:\n"
         "bob:x:1001:\n"
         "staff:x:50:alice,bob,alice,ghost\n"
         "devs:x:60:bob\n"},
        {"shadow",
         "root:*:19000:0:99999:7:::\n"
         "alice:" + kAliceHash + ":19000:0:99999:7:::\n"
         "bob:!" + kBobHash + ":19000:0:99999:7:::\n"
         "locked:!:19000::::::\n"
         "nopass::19000::::::\n"
         "star:*:19000::::::\n",
         0640},
        {"gshadow", "root:*::\nusers:*::\nbob:!::\nstaff:!::alice,bob\ndevs:!::bob\n", 0640}};
    std::shared_ptr<ISyAccountService> m_service;
};

TEST_F(AccountLookup, MissingAccountsThrowNotFound) {
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"user by name", [&] { m_service->getUser(u"nobody-here"); }},
        {"group by name", [&] { m_service->getGroup(u"nogroup-here"); }},
        {"user by id", [&] { m_service->getUserById(4711); }},
        {"group by id", [&] { m_service->getGroupById(4711); }},
        {"user named like a group", [&] { m_service->getAccount(u"devs", SY_ACCOUNT_USER); }},
        {"group named like a user", [&] { m_service->getAccount(u"alice", SY_ACCOUNT_GROUP); }},
        {"malformed passwd line", [&] { m_service->getUser(u"broken"); }},
        {"short passwd line", [&] { m_service->getUser(u"short"); }},
        {"NIS line", [&] { m_service->getUser(u"+nisuser"); }},
        {"empty name", [&] { m_service->getAccount(u"", SY_ACCOUNT_NONE); }},
    };
    // Every case must throw ESyException of kind NOT_FOUND with a non-empty text; a call that
    // returns normally adds a failure.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), ESyException::NOT_FOUND);
            EXPECT_NE(std::string(e.what()), "");
        }
    }
    // findAccount returns empty instead of throwing. "ghost" is only a listed member, never an
    // account.
    EXPECT_FALSE(m_service->findAccount(u"ghost", SY_ACCOUNT_NONE));
}

TEST_F(AccountLookup, UserPropertiesComeFromTheRootsFiles) {
    auto alice = m_service->getUser(u"alice");
    EXPECT_EQ(alice->type(), SY_ACCOUNT_USER);
    EXPECT_EQ(alice->id(), 1000u);
    EXPECT_EQ(alice->name(), u"alice");
    EXPECT_EQ(alice->domain(), u"myhost");
    // The description field is kept whole, commas included.
    EXPECT_EQ(alice->description(), u"Alice A,,,");
    EXPECT_EQ(alice->homeDirectory(), u"/home/alice");
    EXPECT_EQ(alice->loginShell(), u"/bin/bash");
    EXPECT_EQ(alice->primaryGroupId(), 100u);
    EXPECT_EQ(alice->primaryGroup()->name(), u"users");
    EXPECT_FALSE(alice->isRoot());

    EXPECT_EQ(m_service->getUserById(1001)->name(), u"bob");
    EXPECT_EQ(m_service->getGroupById(60)->name(), u"devs");

    // A primary GID without a group entry: no group, not an error.
    EXPECT_FALSE(m_service->getUser(u"orphan")->primaryGroup());
}

TEST_F(AccountLookup, NoneTypeFindsTheUserBeforeTheGroup) {
    // "bob" and "staff" are both user and group names.
    EXPECT_EQ(m_service->getAccount(u"bob", SY_ACCOUNT_NONE)->type(), SY_ACCOUNT_USER);
    // "devs" exists only as a group, so SY_ACCOUNT_NONE falls through to it.
    EXPECT_EQ(m_service->getAccount(u"devs", SY_ACCOUNT_NONE)->type(), SY_ACCOUNT_GROUP);
    EXPECT_EQ(m_service->getAccount(u"staff", SY_ACCOUNT_GROUP)->id(), 50u);
    EXPECT_EQ(m_service->findAccountById(50, SY_ACCOUNT_GROUP)->name(), u"staff");
    // Id 1000 is alice's UID and no group's GID, so only the user look-up finds it.
    EXPECT_EQ(m_service->findAccountById(1000, SY_ACCOUNT_NONE)->type(), SY_ACCOUNT_USER);
    EXPECT_FALSE(m_service->findAccountById(1000, SY_ACCOUNT_GROUP));
}

TEST_F(AccountLookup, MembershipsAndMembers) {
    auto names = [](const auto& accounts) {
        std::string out;
        for (auto& a : accounts) out += toUtf8(a->name()) + " ";
        return out;
    };
    // Primary group first, then the listing groups in file order; a doubled entry counts once.
    EXPECT_EQ(names(m_service->getUser(u"bob")->memberships()), "bob staff devs ");
    EXPECT_EQ(names(m_service->getUser(u"alice")->memberships()), "users staff ");
    EXPECT_TRUE(m_service->getUser(u"alice")->isMember(u"staff"));
    EXPECT_TRUE(m_service->getUser(u"alice")->isMember(u"users"));
    EXPECT_FALSE(m_service->getUser(u"alice")->isMember(u"devs"));

    // Listed members (unknown "ghost" skipped), then users whose primary group it is.
    EXPECT_EQ(names(m_service->getGroup(u"staff")->members()), "alice bob ");
    // No group lists these users; they all have primary GID 100, in passwd order, while "orphan"
    // and "bob" do not.
    EXPECT_EQ(names(m_service->getGroup(u"users")->members()), "alice locked nopass star staff ");

    // The iterator yields bob, then is done; get() on a finished iterator throws.
    auto it = m_service->getGroup(u"devs")->memberIterator();
    ASSERT_FALSE(it->isDone());
    EXPECT_EQ(it->get()->name(), u"bob");
    it->next();
    EXPECT_TRUE(it->isDone());
    EXPECT_THROW(it->get(), ESyException);

    // Groups do not nest.
    auto devs = m_service->getGroup(u"devs");
    // A group has no memberships, and adding one is refused with NOT_SUPPORTED.
    EXPECT_TRUE(devs->memberships().empty());
    EXPECT_TRUE(devs->membershipIterator()->isDone());
    try {
        devs->addMembership(*m_service->getGroup(u"staff"));
        ADD_FAILURE();
    } catch (const ESyException& e) {
        EXPECT_EQ(e.kind(), ESyException::NOT_SUPPORTED);
    }
}

TEST_F(AccountLookup, RootAndDomain) {
    EXPECT_TRUE(m_service->getUser(u"root")->isRoot());
    EXPECT_TRUE(m_service->getGroup(u"root")->isRoot());
    // "MyHost" matches the configured "myhost", so the domain comparison ignores case; another
    // host name fails.
    EXPECT_TRUE(m_service->getUser(u"root")->isRoot(u"MyHost"));
    EXPECT_FALSE(m_service->getUser(u"root")->isRoot(u"otherhost"));
    EXPECT_FALSE(m_service->getUser(u"alice")->isRoot(u"myhost"));
    EXPECT_EQ(m_service->domain(), u"myhost");

    // Without a configured name the domain is the machine's name.
    char buf[256] = {};
    // One byte is kept back, so the zeroed buffer stays terminated even when the name is cut
    // short.
    gethostname(buf, sizeof buf - 1);
    EXPECT_EQ(service("")->domain(), fromUtf8(buf));
}

TEST_F(AccountLookup, WellKnownAccountsFollowTheirIds) {
    // Everyone follows GID 100, administrators GID 0, and system UID 0.
    EXPECT_EQ(m_service->publicName(SY_PUBLIC_EVERYONE), u"users");
    EXPECT_EQ(m_service->publicName(SY_PUBLIC_ADMINISTRATORS), u"root");
    EXPECT_EQ(m_service->publicName(SY_PUBLIC_SYSTEM), u"root");

    // The files are rewritten under the existing service, and the next look-ups see the new names,
    // so the files are read again. With no GID 100 left, Everyone throws.
    m_root.write({"group", "wheel:x:0:\nstaff:x:50:\n"});
    m_root.write({"passwd", "toor:x:0:0::/root:/bin/sh\n"});
    EXPECT_EQ(m_service->publicName(SY_PUBLIC_ADMINISTRATORS), u"wheel");
    EXPECT_EQ(m_service->publicName(SY_PUBLIC_SYSTEM), u"toor");
    EXPECT_THROW(m_service->publicName(SY_PUBLIC_EVERYONE), ESyException);
}

TEST_F(AccountLookup, MinimumPasswordLengthFromLoginDefs) {
    // expected is the effective length and setting is what passwordPolicy reports from the file.
    // "-3" is read as a setting yet gives 5, "0" is accepted as 0, "eight" is no setting, and a
    // trailing comment after the value is ignored.
    struct Case {
        const char* text;  // nullptr: no login.defs
        int expected;
        std::optional<int> setting;
    } cases[] = {
        {nullptr, 5, std::nullopt},
        {"", 5, std::nullopt},
        {"PASS_MIN_LEN 8\n", 8, 8},
        {"  PASS_MIN_LEN\t12   # site rule\n", 12, 12},
        {"#PASS_MIN_LEN 8\n", 5, std::nullopt},
        {"PASS_MIN_LENGTH 8\n", 5, std::nullopt},
        {"PASS_MIN_LEN eight\n", 5, std::nullopt},
        {"PASS_MIN_LEN -3\n", 5, -3},
        {"PASS_MIN_LEN 0\n", 0, 0},
        {"PASS_MIN_LEN 6\nPASS_MIN_LEN 9\n", 9, 9},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // login.defs is removed each round so the nullptr case really has no file. The reported
        // source is that path either way.
        fs::remove(m_root.etc("login.defs"));
        if (c.text) m_root.write({"login.defs", c.text});
        EXPECT_EQ(m_service->minPasswordLength(), c.expected);
        const CSyPasswordPolicy policy = m_service->passwordPolicy();
        EXPECT_EQ(policy.minLength, c.setting);
        EXPECT_EQ(toUtf8(policy.source), m_root.etc("login.defs"));
    }
}

TEST_F(AccountLookup, PasswordChecksAgainstTheShadowHash) {
    struct Case {
        const char* user;
        const char16_t* password;
        bool has;
        bool matches;
    } cases[] = {
        {"alice", u"s3cret pass", true, true},
        {"alice", u"s3cret pas", true, false},
        {"alice", u"", true, false},
        {"bob", u"bob", false, false},     // locked: the hash behind "!" is not used
        {"locked", u"", false, false},
        {"star", u"", false, false},
        {"nopass", u"", false, true},      // an empty hash matches only the empty password
        {"nopass", u"x", false, false},
        {"staff", u"", false, false},      // no shadow entry at all
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.user);
        auto user = m_service->getUser(fromUtf8(c.user));
        // has reflects the hash field and matches reflects the check. They differ only for nopass,
        // whose empty hash reports no password yet accepts the empty one.
        EXPECT_EQ(user->hasPassword(), c.has);
        EXPECT_EQ(user->checkPassword(c.password), c.matches);
        // The password to log on with is the one given, when it is right; never the hash.
        EXPECT_EQ(m_service->userPassword(fromUtf8(c.user), c.password), c.matches ? iastring(c.password) : iastring());
    }
    // A group name or an unknown name yields the empty string, whatever password is given.
    EXPECT_EQ(m_service->userPassword(u"devs", u"s3cret pass"), u"") << "a group";
    EXPECT_EQ(m_service->userPassword(u"nosuch", u"x"), u"");
}

}  // namespace
