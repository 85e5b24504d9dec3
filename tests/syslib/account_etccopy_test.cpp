// Account look-ups and changes on a temporary root filled with copies of this machine's own
// account files: real data, the real shadow-utils, and the machine's files left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>

#include "host/sy/account.h"
#include "support/system_root.h"
#include "support/tempdir.h"
#include "syslib/services.h"

namespace fs = std::filesystem;
using quillon::fromUtf8;
using quillon::toUtf8;

namespace {

const char* const kCopied[] = {"passwd", "group", "shadow", "gshadow", "login.defs"};
// The machine's files a change that missed --prefix would write.
const char* const kGuarded[] = {"/etc/passwd", "/etc/group", "/etc/shadow", "/etc/gshadow", "/etc/subuid", "/etc/subgid"};

using Fields = std::vector<std::string>;

// Empty fields kept, trailing ones too ("users:x:100:" has four).
Fields split(const std::string& text, char sep) {
    Fields out;
    // Each pass takes the text up to the next separator. When find returns npos, the rest of the
    // string becomes the last field and the loop ends. So "a:" gives "a" and "", and an empty
    // string gives one empty field.
    for (size_t start = 0;;) {
        size_t pos = text.find(sep, start);
        out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) return out;
        start = pos + 1;
    }
}

// The entries of an account file, read here independently of the library.
std::vector<Fields> entries(const std::string& text, size_t count) {
    std::vector<Fields> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Skips blank lines, comment lines and lines that start with '+' or '-'.
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
        auto f = split(line, ':');
        // Drops lines with the wrong field count or an empty name, so a malformed line never
        // shapes an expectation. The count is 7 for passwd, 4 for group and 9 for shadow.
        if (f.size() == count && !f[0].empty()) out.push_back(f);
    }
    return out;
}

unsigned id(const std::string& text) {
    // std::stoul throws on text that does not start with a number and ignores trailing characters.
    // The result is cast to unsigned to compare with the service's ids.
    return static_cast<unsigned>(std::stoul(text));
}

// Existence, bytes and stat data of one file, taken before and after a test so a change in
// content, inode or modification time shows.
struct CFileState {
    bool exists = false;
    std::string content;
    struct stat st {};
};

CFileState stateOf(const std::string& path) {
    CFileState s;
    // Content is read only when stat succeeds, so a missing file compares as absent with empty
    // content.
    s.exists = ::stat(path.c_str(), &s.st) == 0;
    if (s.exists) s.content = testing_support::readFile(path);
    return s;
}

class AccountEtcCopy : public ::testing::Test {
protected:
    void SetUp() override {
        // The snapshot is taken before anything runs. Only passwd and group must exist; the other
        // guarded files are compared as absent when missing.
        for (auto* path : kGuarded) m_machine[path] = stateOf(path);
        ASSERT_TRUE(m_machine["/etc/passwd"].exists && m_machine["/etc/group"].exists);

        // The root needs a home directory for useradd to create homes under it.
        fs::create_directories(m_root.at("home"));
        for (auto* name : kCopied) {
            const std::string src = std::string("/etc/") + name, dst = m_root.etc(name);
            struct stat st {};
            // A file the machine lacks is not copied and gets no entry in m_original or m_stat.
            if (::stat(src.c_str(), &st) != 0) continue;
            fs::copy_file(src, dst);
            // The copy gets the machine file's owner and permission bits, which the final check
            // compares. Setting another owner needs the privilege to do so, and the assertion
            // fails without it.
            ASSERT_EQ(::chown(dst.c_str(), st.st_uid, st.st_gid), 0);
            ASSERT_EQ(::chmod(dst.c_str(), st.st_mode & 07777), 0);
            // Read back from the copy after its owner and mode are set; this is the byte-for-byte
            // reference for the end of the change test.
            m_original[name] = testing_support::readFile(dst);
            m_stat[name] = st;
        }
        // Parsed once from the copies as made. Later changes to the root do not alter these lists.
        m_users = entries(m_original["passwd"], 7);
        m_groups = entries(m_original["group"], 4);

        // The host name given here is the domain that every account is expected to report.
        m_service = makeAccountService(m_root.config("copyhost"));
    }

    void TearDown() override {
        // Compared without printing: these hold the machine's hashes.
        for (auto& [path, before] : m_machine) {
            CFileState after = stateOf(path);
            EXPECT_EQ(after.exists, before.exists) << path;
            EXPECT_TRUE(after.content == before.content) << path << " changed";
            // A changed inode catches a file replaced by rename even with equal bytes. The
            // modification time catches a rewrite of the same bytes in place.
            EXPECT_EQ(after.st.st_ino, before.st.st_ino) << path << " replaced";
            EXPECT_EQ(after.st.st_mtim.tv_sec, before.st.st_mtim.tv_sec) << path << " rewritten";
            EXPECT_EQ(after.st.st_mtim.tv_nsec, before.st.st_mtim.tv_nsec) << path << " rewritten";
        }
    }

    // Linear search of the parsed passwd copy. The first entry with the name wins; returns nullptr
    // when there is none.
    const Fields* user(const std::string& name) const {
        for (auto& u : m_users)
            if (u[0] == name) return &u;
        return nullptr;
    }
    // Returns the first group entry with the id. The look-ups by id below expect the service to
    // resolve a shared id the same way.
    const Fields* groupWithId(unsigned gid) const {
        for (auto& g : m_groups)
            if (id(g[2]) == gid) return &g;
        return nullptr;
    }
    // The hash field of the user's shadow line in the copy; nullopt without one.
    std::optional<std::string> shadowHash(const std::string& name) {
        // Reads the root's shadow copy on every call, so it reflects changes made by the service.
        for (auto& s : entries(m_root.read("shadow"), 9))
            if (s[0] == name) return s[1];
        return std::nullopt;
    }
    bool listsMember(const std::string& file, const std::string& group, const std::string& member) {
        // The file is a path relative to the root, such as "etc/group" or "etc/gshadow". Members
        // are the comma-separated fourth field of the named group.
        for (auto& g : entries(testing_support::readFile(m_root.at(file)), 4))
            if (g[0] == group)
                for (auto& m : split(g[3], ','))
                    if (m == member) return true;
        return false;
    }
    // The last setting of a login.defs key in the copy.
    std::string loginDefs(const std::string& key, const std::string& fallback) {
        std::string value = fallback;
        std::istringstream in(m_original["login.defs"]);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string k, v;
            // A line counts only when its first two words both read and the first equals the key,
            // so "#PASS_MIN_LEN 8" is skipped. A later setting overrides an earlier one:
            // "PASS_MIN_LEN 6" then "PASS_MIN_LEN 9" gives "9".
            if (words >> k >> v && k == key) value = v;
        }
        return value;
    }
    template <class List>
    static std::string names(const List& accounts) {
        // Each name is followed by one space, e.g. "users kt-team ". An empty list gives "", which
        // the expected strings mirror.
        std::string out;
        for (auto& a : accounts) out += toUtf8(a->name()) + " ";
        return out;
    }

    std::map<std::string, CFileState> m_machine;
    testing_support::CSystemRoot m_root;
    std::map<std::string, std::string> m_original;  // the copies as made
    std::map<std::string, struct stat> m_stat;      // the machine files' owner and mode
    std::vector<Fields> m_users, m_groups;
    std::shared_ptr<ISyAccountService> m_service;
};

TEST_F(AccountEtcCopy, MachineAccountsAreFoundWithTheirProperties) {
    // The test assumes these three accounts exist on the machine.
    for (auto* name : {"root", "daemon", "nobody"}) ASSERT_TRUE(user(name)) << name << " missing from /etc/passwd";
    // The domain is given in other case than the configured "copyhost" and is still expected to
    // match.
    EXPECT_TRUE(m_service->getUser(u"root")->isRoot(u"CopyHost"));
    EXPECT_FALSE(m_service->getUser(u"nobody")->isRoot());
    EXPECT_EQ(m_service->getGroup(u"root")->id(), 0u);

    // Every entry of the machine's files, by name and by id (the first entry with an id wins).
    for (auto& u : m_users) {
        SCOPED_TRACE("user " + u[0]);
        auto acc = m_service->getUser(fromUtf8(u[0]));
        EXPECT_EQ(acc->type(), SY_ACCOUNT_USER);
        EXPECT_EQ(acc->name(), fromUtf8(u[0]));
        EXPECT_EQ(acc->id(), id(u[2]));
        EXPECT_EQ(acc->primaryGroupId(), id(u[3]));
        EXPECT_EQ(acc->description(), fromUtf8(u[4]));
        EXPECT_EQ(acc->homeDirectory(), fromUtf8(u[5]));
        EXPECT_EQ(acc->loginShell(), fromUtf8(u[6]));
        EXPECT_EQ(acc->domain(), u"copyhost");
        EXPECT_EQ(acc->isRoot(), id(u[2]) == 0);

        // The primary GID may have no group entry; primaryGroup() must then be empty.
        const Fields* primary = groupWithId(id(u[3]));
        auto group = acc->primaryGroup();
        ASSERT_EQ(static_cast<bool>(group), primary != nullptr);
        // The expected memberships are the primary group's name first, then the groups that list
        // the user, in file order.
        std::string expected = primary ? (*primary)[0] + " " : "";
        if (primary) {
            EXPECT_EQ(group->name(), fromUtf8((*primary)[0]));
        }
        // Groups with the primary GID are skipped, so a group that lists the user as well as being
        // its primary group appears once. The break stops a doubled listing from counting twice.
        for (auto& g : m_groups)
            if (id(g[2]) != id(u[3]))
                for (auto& m : split(g[3], ','))
                    if (m == u[0]) {
                        expected += g[0] + " ";
                        break;
                    }
        EXPECT_EQ(names(acc->memberships()), expected);

        // "x" sends the check to the shadow copy; any other value is the hash itself. A password
        // counts only when the hash is non-empty and does not start with '!' or '*'.
        auto hash = u[1] == "x" ? shadowHash(u[0]) : std::optional<std::string>(u[1]);
        EXPECT_EQ(acc->hasPassword(), hash && !hash->empty() && (*hash)[0] != '!' && (*hash)[0] != '*');
        EXPECT_FALSE(acc->checkPassword(u"not the password 42"));

        // Several names can share a UID. Look-up by id is expected to return the first passwd
        // entry with it.
        for (auto& first : m_users)
            if (first[2] == u[2]) {
                EXPECT_EQ(m_service->getUserById(id(u[2]))->name(), fromUtf8(first[0]));
                break;
            }
    }
    for (auto& g : m_groups) {
        SCOPED_TRACE("group " + g[0]);
        auto acc = m_service->getGroup(fromUtf8(g[0]));
        EXPECT_EQ(acc->type(), SY_ACCOUNT_GROUP);
        EXPECT_EQ(acc->id(), id(g[2]));
        EXPECT_EQ(acc->isRoot(), id(g[2]) == 0);
        // Same rule for groups: the first group entry with the id is the one expected.
        EXPECT_EQ(m_service->getGroupById(id(g[2]))->name(), fromUtf8((*groupWithId(id(g[2])))[0]));

        // Listed members that exist, then the users whose primary group it is, each once.
        std::string expected;
        for (auto& m : split(g[3], ','))
            if (user(m) && expected.find(m + " ") == std::string::npos) expected += m + " ";
        for (auto& u : m_users)
            if (id(u[3]) == id(g[2]) && (" " + expected).find(" " + u[0] + " ") == std::string::npos) expected += u[0] + " ";
        EXPECT_EQ(names(acc->members()), expected);
    }

    EXPECT_EQ(m_service->publicName(SY_PUBLIC_SYSTEM), u"root");
    // Administrators is expected to be the machine's group with id 0, which this dereference
    // requires to exist.
    EXPECT_EQ(m_service->publicName(SY_PUBLIC_ADMINISTRATORS), fromUtf8((*groupWithId(0))[0]));
    // Checked only when the machine has a group with id 100.
    if (const Fields* everyone = groupWithId(100)) {
        EXPECT_EQ(m_service->publicName(SY_PUBLIC_EVERYONE), fromUtf8((*everyone)[0]));
    }
    // Without a PASS_MIN_LEN line in the copied login.defs, the expected length is 5.
    EXPECT_EQ(m_service->minPasswordLength(), std::stoi(loginDefs("PASS_MIN_LEN", "5")));
}

TEST_F(AccountEtcCopy, ChangesStayInsideTheRoot) {
    // This test needs copies of these three files; it stops here otherwise.
    ASSERT_TRUE(m_original.count("shadow") && m_original.count("gshadow") && m_original.count("login.defs"));
    auto users = m_service->getGroup(u"users");
    auto daemon = m_service->getGroup(u"daemon");
    auto team = m_service->createGroup(u"kt-team", u"");
    auto crew = m_service->createGroup(u"kt-crew", u"");
    // The new group's id must be at least the copy's GID_MIN, or 1000 without one, and unlike
    // every machine group's id.
    EXPECT_GE(team->id(), id(loginDefs("GID_MIN", "1000")));
    for (auto& g : m_groups) EXPECT_NE(id(g[2]), team->id()) << g[0];

    CSyNewUser nu;
    nu.name = u"kt-user";
    nu.groups = {u"kt-team", u"users"};
    nu.description = u"Kt User";
    nu.home = u"/home/kt-user";
    nu.shell = u"/bin/sh";
    nu.password = u"Copy-Pa55 word";
    auto acc = m_service->createUser(nu);

    // The same rule for the new user against UID_MIN.
    EXPECT_GE(acc->id(), id(loginDefs("UID_MIN", "1000")));
    for (auto& u : m_users) EXPECT_NE(id(u[2]), acc->id()) << u[0];
    // The copied login.defs decides the primary group: a group of the user's own name or "users".
    std::string primary = loginDefs("USERGROUPS_ENAB", "yes") == "yes" ? "kt-user" : toUtf8(users->name());
    ASSERT_TRUE(acc->primaryGroup());
    EXPECT_EQ(acc->primaryGroup()->name(), fromUtf8(primary));
    // "users" comes before the new group in the copied etc/group.
    EXPECT_EQ(names(acc->memberships()), primary == "users" ? "users kt-team " : primary + " users kt-team ");
    EXPECT_EQ(acc->description(), u"Kt User");
    EXPECT_EQ(acc->loginShell(), u"/bin/sh");
    struct stat home {};
    // The home directory appears under the root and belongs to the new UID, so useradd worked
    // inside the root.
    ASSERT_EQ(::stat(m_root.at("home/kt-user").c_str(), &home), 0);
    EXPECT_EQ(home.st_uid, acc->id());
    EXPECT_TRUE(acc->hasPassword());
    EXPECT_TRUE(acc->checkPassword(u"Copy-Pa55 word"));
    EXPECT_FALSE(acc->checkPassword(u"Copy-Pa55 wor"));

    acc->rename(u"kt-renamed");
    EXPECT_EQ(acc->name(), u"kt-renamed");
    EXPECT_FALSE(m_service->findAccount(u"kt-user", SY_ACCOUNT_USER));
    EXPECT_TRUE(acc->isMember(u"kt-team"));
    EXPECT_TRUE(acc->checkPassword(u"Copy-Pa55 word"));  // the shadow entry was renamed too

    acc->setDescription(u"Renamed, Room 5");
    acc->setHomeDirectory(u"/srv/kt-renamed");
    acc->setLoginShell(u"/bin/bash");
    acc->setPrimaryGroup(*crew);
    acc->addMembership(*daemon);
    acc->cancelMembership(*users);
    acc->setPassword(u"Second Pa55");

    // A fresh look-up by the new name checks what the setters wrote, rather than what acc itself
    // holds.
    auto fresh = m_service->getUser(u"kt-renamed");
    EXPECT_EQ(fresh->description(), u"Renamed, Room 5");
    EXPECT_EQ(fresh->homeDirectory(), u"/srv/kt-renamed");
    EXPECT_EQ(fresh->loginShell(), u"/bin/bash");
    EXPECT_EQ(fresh->primaryGroupId(), crew->id());
    // The new primary group comes first, then daemon and kt-team in file order; "users" was
    // cancelled.
    EXPECT_EQ(names(fresh->memberships()), "kt-crew daemon kt-team ");
    EXPECT_FALSE(fresh->isMember(u"users"));
    EXPECT_TRUE(fresh->checkPassword(u"Second Pa55"));
    EXPECT_FALSE(fresh->checkPassword(u"Copy-Pa55 word"));
    for (auto* name : {"daemon", "kt-team"})
        for (auto* file : {"etc/group", "etc/gshadow"}) EXPECT_TRUE(listsMember(file, name, "kt-renamed")) << file << " " << name;
    // The clear text reached no file of the root.
    for (auto* name : kCopied) EXPECT_EQ(m_root.read(name).find("Pa55"), std::string::npos) << name;

    // userdel -r takes the home directory the entry names now; the old one was never moved.
    fs::create_directories(m_root.at("srv/kt-renamed"));
    // The directory is given the user's UID and new primary GID before removal.
    ASSERT_EQ(::chown(m_root.at("srv/kt-renamed").c_str(), acc->id(), crew->id()), 0);
    acc->remove();
    EXPECT_FALSE(m_service->findAccount(u"kt-renamed", SY_ACCOUNT_USER));
    EXPECT_FALSE(fs::exists(m_root.at("srv/kt-renamed")));
    // The old home stays because the entry no longer named it when the user was removed.
    EXPECT_TRUE(fs::is_directory(m_root.at("home/kt-user")));
    // The group named after the user exists only if useradd made one; findAccount returns empty
    // for groups already gone.
    for (auto* name : {u"kt-team", u"kt-crew", u"kt-user"})
        if (auto g = m_service->findAccount(name, SY_ACCOUNT_GROUP)) g->remove();

    // Every machine entry survived untouched: the copies are back to what they were, byte
    // for byte, with their owner and mode.
    for (auto* name : kCopied) {
        SCOPED_TRACE(name);
        // Byte equality after every addition is removed shows the tools left all machine entries
        // and their order as they were.
        EXPECT_TRUE(m_root.read(name) == m_original[name]) << "the copy differs from the machine's file";
        struct stat st {};
        ASSERT_EQ(::stat(m_root.etc(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, m_stat[name].st_mode & 07777);
        EXPECT_EQ(st.st_uid, m_stat[name].st_uid);
        EXPECT_EQ(st.st_gid, m_stat[name].st_gid);
        // No lock file may be left next to any copy.
        EXPECT_FALSE(fs::exists(m_root.etc(std::string(name) + ".lock")));
    }
    // Nothing landed outside the root.
    for (auto* path : {"/home/kt-user", "/srv/kt-renamed", "/var/mail/kt-user", "/var/mail/kt-renamed"})
        EXPECT_FALSE(fs::exists(path)) << path;
}

}  // namespace
