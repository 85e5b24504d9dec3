// The account service: look-ups parse the root's files, changes run shadow-utils.
#include <limits.h>

#include <algorithm>
#include <memory>

#include "host/sy/account.h"
#include "syslib/account_db.h"
#include "syslib/account_password.h"
#include "syslib/account_plan.h"
#include "syslib/account_tool.h"
#include "syslib/network_hostname.h"
#include "syslib/oserror.h"
#include "syslib/services.h"
#include "syslib/syscalls.h"
#include "syslib/vector_iterator.h"

using quillon::fromUtf8;
using quillon::toUtf8;

namespace {

// Used when login.defs has no PASS_MIN_LEN or gives a negative one.
constexpr int kDefaultMinPasswordLength = 5;
// publicName reports the group with this gid as the everyone group.
constexpr gid_t kEveryoneGid = 100;

const std::string kUseradd = "/usr/sbin/useradd";
const std::string kUsermod = "/usr/sbin/usermod";
const std::string kUserdel = "/usr/sbin/userdel";
const std::string kGroupadd = "/usr/sbin/groupadd";
const std::string kGroupmod = "/usr/sbin/groupmod";
const std::string kGroupdel = "/usr/sbin/groupdel";
const std::string kChpasswd = "/usr/sbin/chpasswd";

using syslib::acct::CSecret;

// Compares byte by byte with tolower on unsigned char, so only the C locale's letters fold; used
// to compare domain names.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) { return tolower(x) == tolower(y); });
}

// One context is shared, through CContextPtr, by the service and every user and group it makes, so
// all of them read the same root's files. systemRoot means the root resolves to "/": tools then
// run without --prefix, and changes go through the tools rather than through db.
struct CAccountContext {
    std::string root;
    bool systemRoot = true;
    std::string domain;
    syslib::acct::CAccountDb db;

    CAccountContext(std::string r, bool sys, std::string d) : root(std::move(r)), systemRoot(sys), domain(std::move(d)), db(root) {}

    // The tool with --prefix ROOT for another root; the names always after "--" so that
    // none is taken for an option.
    void run(const std::string& tool, std::vector<std::string> options, const std::string& name,
             const std::string& input = {}, const std::string& secret = {}) {
        if (!systemRoot) {
            options.push_back("--prefix");
            options.push_back(root);
        }
        options.push_back("--");
        options.push_back(name);
        syslib::runAccountTool(tool, options, input, secret);
    }
};
using CContextPtr = std::shared_ptr<CAccountContext>;

CIaRef<ISyUser> makeUser(const CContextPtr& ctx, syslib::acct::CPasswdEntry entry);
CIaRef<ISyGroup> makeGroup(const CContextPtr& ctx, syslib::acct::CGroupEntry entry);

// Only an empty name is rejected here; all other checks are left to the tools.
std::string checkedName(const iastring& name, const char* what) {
    std::string n = toUtf8(name);
    if (n.empty()) syslib::throwInvalid(std::string("The ") + what + " name is empty");
    return n;
}

void checkNewPassword(const std::string& password, const std::string& user) {
    if (password.empty()) syslib::throwInvalid("The new password for " + user + " is empty");
    // A line break would let the rest of the text name another account to chpasswd.
    if (password.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        syslib::throwInvalid("The new password for " + user + " holds a line break or NUL character");
}

// Members shared by users and groups. The root account is the one with id 0 for either kind, and
// membership queries are built on the subclass's memberships().
template <class Interface>
class CAccountBase : public CIaCounted<Interface> {
public:
    explicit CAccountBase(CContextPtr ctx) : m_ctx(std::move(ctx)) {}
    iastring domain() const override { return fromUtf8(m_ctx->domain); }
    bool isRoot() const override { return this->id() == 0; }
    // An empty domain skips the domain check. Otherwise the domain must equal the context's host
    // name, ignoring ASCII case, and the account must have id 0.
    bool isRoot(const iastring& domain) const override {
        if (domain.empty()) return isRoot();
        return equalsNoCase(toUtf8(domain), m_ctx->domain) && isRoot();
    }
    // The vector is filled at call time, so the iterator does not see later changes.
    CIaRef<ISyIterator<CIaRef<ISyAccount>>> membershipIterator() const override {
        std::vector<CIaRef<ISyAccount>> items;
        for (auto& g : this->memberships()) items.emplace_back(g);
        return syslib::makeVectorIterator(std::move(items));
    }
    // Group names are compared exactly, case included; for a user this also covers the primary
    // group.
    bool isMember(const iastring& groupName) const override {
        for (auto& g : this->memberships())
            if (g->name() == groupName) return true;
        return false;
    }

protected:
    CContextPtr m_ctx;
};

// Holds a copy of one passwd entry. Each change runs a tool or edits db, then refresh() rereads
// the entry by its name, so the copy follows the files.
class CUser final : public CAccountBase<ISyUser> {
public:
    CUser(CContextPtr ctx, syslib::acct::CPasswdEntry e) : CAccountBase(std::move(ctx)), m_e(std::move(e)) {}

    eSyAccountType type() const override { return SY_ACCOUNT_USER; }
    id_t id() const override { return m_e.uid; }
    iastring name() const override { return fromUtf8(m_e.name); }
    iastring description() const override { return fromUtf8(m_e.gecos); }
    iastring homeDirectory() const override { return fromUtf8(m_e.home); }
    iastring loginShell() const override { return fromUtf8(m_e.shell); }
    gid_t primaryGroupId() const override { return m_e.gid; }

    CIaRef<ISyGroup> primaryGroup() const override {
        auto g = m_ctx->db.groupById(m_e.gid);
        // A null reference comes back when no group has the user's gid.
        return g ? makeGroup(m_ctx, std::move(*g)) : CIaRef<ISyGroup>();
    }

    // The primary group comes first. Every other group whose member list names the user follows in
    // file order. The groups are read again on each call, and a primary group that also lists the
    // user appears only once.
    std::vector<CIaRef<ISyGroup>> memberships() const override {
        std::vector<CIaRef<ISyGroup>> out;
        auto groups = m_ctx->db.groups();
        auto primary = std::find_if(groups.begin(), groups.end(), [&](auto& g) { return g.gid == m_e.gid; });
        if (primary != groups.end()) out.push_back(makeGroup(m_ctx, *primary));
        for (auto& g : groups) {
            if (g.gid == m_e.gid) continue;
            if (std::find(g.members.begin(), g.members.end(), m_e.name) != g.members.end()) out.push_back(makeGroup(m_ctx, g));
        }
        return out;
    }

    void addMembership(const ISyGroup& group) override {
        // Joining a group the user is already in does nothing; -a makes usermod add the group
        // rather than replace the others.
        if (isMember(group.name())) return;
        if (m_ctx->systemRoot)
            m_ctx->run(kUsermod, {"-a", "-G", std::to_string(group.id())}, m_e.name);
        else
            // usermod -G aborts under --prefix in this shadow-utils release (free() of a
            // static entry), so the member lists are edited here, under its lock.
            m_ctx->db.setGroupMember(toUtf8(group.name()), m_e.name, true);
        refresh();
    }

    void cancelMembership(const ISyGroup& group) override {
        // The primary group comes from the gid, not from a member list, so leaving it is refused
        // even before the membership check.
        if (group.id() == m_e.gid)
            syslib::throwInvalid(toUtf8(group.name()) + " is the primary group of " + m_e.name + ": it cannot be left");
        if (!isMember(group.name())) return;
        if (m_ctx->systemRoot)
            m_ctx->run(kUsermod, {"-r", "-G", std::to_string(group.id())}, m_e.name);
        else
            m_ctx->db.setGroupMember(toUtf8(group.name()), m_e.name, false);
        refresh();
    }

    void setDescription(const iastring& description) override {
        m_ctx->run(kUsermod, {"-c", toUtf8(description)}, m_e.name);
        refresh();
    }

    void rename(const iastring& newName) override {
        std::string n = checkedName(newName, "user");
        // usermod gets the old name; m_e.name is updated only after it succeeds, so that refresh()
        // looks up the new one.
        m_ctx->run(kUsermod, {"-l", n}, m_e.name);
        m_e.name = n;
        refresh();
    }

    void setHomeDirectory(const iastring& home) override {
        m_ctx->run(kUsermod, {"-d", toUtf8(home)}, m_e.name);
        refresh();
    }

    void setLoginShell(const iastring& shell) override {
        m_ctx->run(kUsermod, {"-s", toUtf8(shell)}, m_e.name);
        refresh();
    }

    void setPrimaryGroup(const ISyGroup& group) override {
        if (m_ctx->systemRoot)
            m_ctx->run(kUsermod, {"-g", std::to_string(group.id())}, m_e.name);
        else
            // usermod -g checks the group in the machine's /etc even under --prefix.
            m_ctx->db.setPrimaryGroup(m_e.name, static_cast<gid_t>(group.id()));
        refresh();
    }

    bool hasPassword() const override {
        auto hash = m_ctx->db.passwordHash(m_e);
        return hash && syslib::acct::isUsableHash(*hash);
    }

    // No password entry means no match. An empty hash accepts only the empty password, and any
    // other hash is checked by passwordMatchesHash.
    bool checkPassword(const iastring& password) const override {
        auto hash = m_ctx->db.passwordHash(m_e);
        if (!hash) return false;
        CSecret pw(toUtf8(password));
        if (hash->empty()) return pw.text.empty();
        return syslib::acct::passwordMatchesHash(pw.text, *hash);
    }

    void setPassword(const iastring& password) override {
        CSecret pw(toUtf8(password));
        // The password is checked before any change is made, so a refused password leaves the
        // account as it was.
        checkNewPassword(pw.text, m_e.name);
        if (m_ctx->systemRoot) {
            // chpasswd takes "name:password" lines on its input; the password is also passed to
            // runAccountTool separately as the secret.
            CSecret line(m_e.name + ":" + pw.text + "\n");
            syslib::runAccountTool(kChpasswd, {}, line.text, pw.text);
        } else {
            // chpasswd of this release has no --prefix: hash it here and write the entry.
            std::string hash = syslib::acct::hashPassword(pw.text, m_e.name);
            m_ctx->db.setShadowHash(m_e.name, hash);
        }
        refresh();
    }

    // userdel -r also removes the home directory. Neither remove refreshes the object, which keeps
    // the deleted entry.
    void remove() override { m_ctx->run(kUserdel, {"-r"}, m_e.name); }
    void removeWithoutHome() override { m_ctx->run(kUserdel, {}, m_e.name); }

private:
    // Throws not-found when the entry is gone, for example after a removal by another process.
    void refresh() {
        auto e = m_ctx->db.userByName(m_e.name);
        if (!e) syslib::throwNotFound("User " + m_e.name + " does not exist in " + m_ctx->db.passwdPath());
        m_e = std::move(*e);
    }

    syslib::acct::CPasswdEntry m_e;
};

// A POSIX group: it has no description and no groups of its own, so the setters for these throw
// NOT_SUPPORTED.
class CGroup final : public CAccountBase<ISyGroup> {
public:
    CGroup(CContextPtr ctx, syslib::acct::CGroupEntry e) : CAccountBase(std::move(ctx)), m_e(std::move(e)) {}

    eSyAccountType type() const override { return SY_ACCOUNT_GROUP; }
    id_t id() const override { return m_e.gid; }
    iastring name() const override { return fromUtf8(m_e.name); }
    iastring description() const override { return {}; }
    void setDescription(const iastring&) override {
        throw ESyException(ESyException::NOT_SUPPORTED, ENOTSUP,
                           fromUtf8("Group " + m_e.name + ": POSIX groups have no description"));
    }
    void rename(const iastring& newName) override {
        std::string n = checkedName(newName, "group");
        // As for users, groupmod gets the old name and m_e is renamed only after it succeeds.
        m_ctx->run(kGroupmod, {"-n", n}, m_e.name);
        m_e.name = n;
        refresh();
    }

    std::vector<CIaRef<ISyGroup>> memberships() const override { return {}; }
    void addMembership(const ISyGroup&) override { noNesting(); }
    void cancelMembership(const ISyGroup&) override { noNesting(); }

    // Listed members come first, in list order, then users whose primary gid is this group. Names
    // without a passwd entry and repeated names are skipped. The member list is reread from the
    // files when the group still exists there; otherwise the stored list is used.
    std::vector<CIaRef<ISyUser>> members() const override {
        std::vector<CIaRef<ISyUser>> out;
        std::vector<std::string> seen;
        auto users = m_ctx->db.users();
        auto current = m_ctx->db.groupByName(m_e.name);
        const auto& listed = current ? current->members : m_e.members;
        for (auto& name : listed) {
            auto u = std::find_if(users.begin(), users.end(), [&](auto& e) { return e.name == name; });
            if (u == users.end() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            out.push_back(makeUser(m_ctx, *u));
        }
        for (auto& u : users) {
            if (u.gid != m_e.gid || std::find(seen.begin(), seen.end(), u.name) != seen.end()) continue;
            seen.push_back(u.name);
            out.push_back(makeUser(m_ctx, u));
        }
        return out;
    }

    CIaRef<ISyIterator<CIaRef<ISyAccount>>> memberIterator() const override {
        std::vector<CIaRef<ISyAccount>> items;
        for (auto& u : members()) items.emplace_back(u);
        return syslib::makeVectorIterator(std::move(items));
    }

    void addMember(ISyAccount& account) override {
        // The account's own addMembership does the work, so adding a group as a member throws
        // through noNesting. refresh() then reloads the member list.
        account.addMembership(*this);
        refresh();
    }
    void removeMember(ISyAccount& account) override {
        account.cancelMembership(*this);
        refresh();
    }

    void remove() override { m_ctx->run(kGroupdel, {}, m_e.name); }

private:
    [[noreturn]] void noNesting() const {
        throw ESyException(ESyException::NOT_SUPPORTED, ENOTSUP,
                           fromUtf8("Group " + m_e.name + ": POSIX groups cannot be members of groups"));
    }
    void refresh() {
        auto e = m_ctx->db.groupByName(m_e.name);
        if (!e) syslib::throwNotFound("Group " + m_e.name + " does not exist");
        m_e = std::move(*e);
    }

    syslib::acct::CGroupEntry m_e;
};

// Each object made here shares the caller's context.
CIaRef<ISyUser> makeUser(const CContextPtr& ctx, syslib::acct::CPasswdEntry entry) {
    return CIaRef<ISyUser>(new CUser(ctx, std::move(entry)));
}

CIaRef<ISyGroup> makeGroup(const CContextPtr& ctx, syslib::acct::CGroupEntry entry) {
    return CIaRef<ISyGroup>(new CGroup(ctx, std::move(entry)));
}

// Empty text gives no id, so the tool picks one; text parseId rejects throws.
std::optional<unsigned> checkedId(const iastring& text, const char* what) {
    if (text.empty()) return std::nullopt;
    auto id = syslib::acct::parseId(toUtf8(text));
    if (!id) syslib::throwInvalid(std::string("Not a valid ") + what + " id: " + toUtf8(text));
    return id;
}

class CAccountService final : public ISyAccountService {
public:
    explicit CAccountService(const CSyslibConfig& config) {
        // Trailing slashes are dropped: "/mnt/img//" becomes "/mnt/img". A root that realpath
        // resolves to "/", such as "/mnt/..", also counts as the system's own; a failing realpath
        // counts as another root.
        std::string root = config.root.empty() ? "/" : config.root;
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        char real[PATH_MAX];
        bool systemRoot = root == "/" || (syslib::sys::realpath(root.c_str(), real) && std::string(real) == "/");
        m_ctx = std::make_shared<CAccountContext>(root, systemRoot, syslib::effectiveHostName(config));
    }

    CIaRef<ISyAccountFilesPlan> planFileEdits() override { return syslib::acct::makeAccountFilesPlan(m_ctx->root); }

    CIaRef<ISyAccount> getAccount(const iastring& name, eSyAccountType type) override {
        auto a = findAccount(name, type);
        if (!a) syslib::throwNotFound(std::string(type == SY_ACCOUNT_GROUP ? "Group " : type == SY_ACCOUNT_USER ? "User " : "Account ") +
                                      toUtf8(name) + " does not exist");
        return a;
    }

    // Users are searched before groups, so a name shared by a user and a group gives the user when
    // the type allows both; a null reference means neither exists.
    CIaRef<ISyAccount> findAccount(const iastring& name, eSyAccountType type) override {
        std::string n = toUtf8(name);
        if (type != SY_ACCOUNT_GROUP)
            if (auto u = m_ctx->db.userByName(n)) return makeUser(m_ctx, std::move(*u));
        if (type != SY_ACCOUNT_USER)
            if (auto g = m_ctx->db.groupByName(n)) return makeGroup(m_ctx, std::move(*g));
        return {};
    }

    CIaRef<ISyAccount> findAccountById(id_t id, eSyAccountType type) override {
        if (type != SY_ACCOUNT_GROUP)
            if (auto u = m_ctx->db.userById(id)) return makeUser(m_ctx, std::move(*u));
        if (type != SY_ACCOUNT_USER)
            if (auto g = m_ctx->db.groupById(id)) return makeGroup(m_ctx, std::move(*g));
        return {};
    }

    CIaRef<ISyUser> getUser(const iastring& name) override {
        auto u = m_ctx->db.userByName(toUtf8(name));
        if (!u) syslib::throwNotFound("User " + toUtf8(name) + " does not exist");
        return makeUser(m_ctx, std::move(*u));
    }

    CIaRef<ISyUser> getUserById(uid_t uid) override {
        auto u = m_ctx->db.userById(uid);
        if (!u) syslib::throwNotFound("No user has the id " + std::to_string(uid));
        return makeUser(m_ctx, std::move(*u));
    }

    CIaRef<ISyGroup> getGroup(const iastring& name) override {
        auto g = m_ctx->db.groupByName(toUtf8(name));
        if (!g) syslib::throwNotFound("Group " + toUtf8(name) + " does not exist");
        return makeGroup(m_ctx, std::move(*g));
    }

    CIaRef<ISyGroup> getGroupById(gid_t gid) override {
        auto g = m_ctx->db.groupById(gid);
        if (!g) syslib::throwNotFound("No group has the id " + std::to_string(gid));
        return makeGroup(m_ctx, std::move(*g));
    }

    // -m creates the home directory. Group names are turned into ids through getGroup before
    // useradd runs, so a missing group throws and no user is created; empty group names are
    // skipped.
    CIaRef<ISyUser> createUser(const CSyNewUser& user) override {
        std::string name = checkedName(user.name, "user");
        std::vector<std::string> opts{"-m"};
        if (auto uid = checkedId(user.id, "user")) opts.insert(opts.end(), {"-u", std::to_string(*uid)});
        // Groups by id, each checked first: a missing one is named in the error.
        if (!user.primaryGroup.empty()) opts.insert(opts.end(), {"-g", std::to_string(getGroup(user.primaryGroup)->id())});
        std::string groups;
        for (const auto& g : user.groups) {
            if (g.empty()) continue;
            if (!groups.empty()) groups += ',';
            groups += std::to_string(getGroup(g)->id());
        }
        if (!groups.empty()) opts.insert(opts.end(), {"-G", groups});
        if (!user.description.empty()) opts.insert(opts.end(), {"-c", toUtf8(user.description)});
        if (!user.home.empty()) opts.insert(opts.end(), {"-d", toUtf8(user.home)});
        if (!user.shell.empty()) opts.insert(opts.end(), {"-s", toUtf8(user.shell)});
        // A password that would be refused must not leave a locked user behind.
        if (!user.password.empty()) checkNewPassword(CSecret(toUtf8(user.password)).text, name);
        m_ctx->run(kUseradd, opts, name);
        auto created = getUser(user.name);
        // The password is set only after useradd, by setPassword, which checks it again.
        if (!user.password.empty()) created->setPassword(user.password);
        return created;
    }

    CIaRef<ISyGroup> createGroup(const iastring& name, const iastring& id) override {
        std::string n = checkedName(name, "group");
        std::vector<std::string> opts;
        if (auto gid = checkedId(id, "group")) opts = {"-g", std::to_string(*gid)};
        m_ctx->run(kGroupadd, opts, n);
        // The group is reread by name, so the object reflects the id groupadd gave.
        return getGroup(name);
    }

    // Everyone is gid 100, administrators gid 0 and system uid 0; each look-up throws not-found
    // when the account is missing.
    iastring publicName(ePublicId which) override {
        switch (which) {
            case SY_PUBLIC_EVERYONE: return getGroupById(kEveryoneGid)->name();
            case SY_PUBLIC_ADMINISTRATORS: return getGroupById(0)->name();
            case SY_PUBLIC_SYSTEM: return getUserById(0)->name();
        }
        // Reached only for a value outside the enum's cases.
        syslib::throwInvalid("Unknown well-known account " + std::to_string(static_cast<int>(which)));
    }

    int minPasswordLength() override {
        auto v = passwordPolicy().minLength;
        return v && *v >= 0 ? *v : kDefaultMinPasswordLength;
    }

    CSyPasswordPolicy passwordPolicy() override {
        return {m_ctx->db.loginDefsNumber("PASS_MIN_LEN"), fromUtf8(m_ctx->db.loginDefsPath())};
    }

    // Returns the input only when it matches the user's password; an unknown user or a wrong
    // password gives empty text.
    iastring userPassword(const iastring& name, const iastring& input) override {
        auto user = m_ctx->db.userByName(toUtf8(name));
        if (!user || !makeUser(m_ctx, std::move(*user))->checkPassword(input)) return {};
        return input;
    }

    iastring domain() const override { return fromUtf8(m_ctx->domain); }

private:
    CContextPtr m_ctx;
};

}  // namespace

std::shared_ptr<ISyAccountService> makeAccountService(const CSyslibConfig& config) {
    return std::make_shared<CAccountService>(config);
}
