/*
 * Provides two ISyEnvironment implementations. One acts directly on this process through getenv,
 * setenv, the set*id calls, umask and chdir; the other only records settings for a child yet to be
 * spawned. applyEnvironment() turns a recorded environment into a CSpawnSpec's variables, working
 * directory, umask and credentials, looking the account up in the root's passwd and group files.
 * childPath() finds the PATH the child will be searched along. An id change that comes with a
 * password is checked against the account files before anything is set.
 */
#include "syslib/process_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "syslib/etcfile.h"
#include "syslib/oserror.h"
#include "syslib/process_accounts.h"
#include "syslib/syscalls.h"
#include "syslib/vector_iterator.h"

// Read directly by CCurrentEnvironment::variables() to list every variable, which getenv cannot
// do.
extern char** environ;

namespace syslib {
namespace {

// Refuses an empty name, '=' (it would split the NAME=value entry) and NUL (it would cut the C
// string), and returns the checked UTF-8 name for the C calls.
std::string checkedName(const iastring& name) {
    std::string n = quillon::toUtf8(name);
    if (n.empty() || n.find('=') != std::string::npos || n.find('\0') != std::string::npos)
        throwInvalid("invalid environment variable name '" + n + "'");
    return n;
}

// A password, when given, must be the account's before any id changes.
void checkPassword(const std::string& root, uid_t uid, const iastring& password) {
    // An empty password means no check is made at all.
    if (password.empty()) return;
    CAccountDb db(root);
    auto pw = findUserById(db, uid);
    // A uid unknown to passwd is an error here, because there is no account whose password could
    // be checked.
    if (!pw) throwNotFound("user id " + std::to_string(uid) + " not found in " + db.passwdPath());
    requirePassword(db, pw->name, password, "user " + pw->name);
}

CIaRef<ISyIterator<CSyVariable>> iteratorOver(const args_t& variables) {
    // Copies the map into a vector in the map's order, for the iterator.
    return makeVectorIterator(std::vector<CSyVariable>(variables.begin(), variables.end()));
}

class CCurrentEnvironment final : public CIaCounted<ISyEnvironment> {
public:
    explicit CCurrentEnvironment(std::string root) : m_root(std::move(root)) {}
    bool isCurrentProcess() const override { return true; }

    iastring getVariable(const iastring& name) const override {
        std::string n = checkedName(name);
        // An unset variable comes back as null from getenv and is thrown as not found rather than
        // read as empty.
        const char* v = std::getenv(n.c_str());
        if (!v) throwNotFound("environment variable " + n + " is not set");
        return quillon::fromUtf8(v);
    }
    bool hasVariable(const iastring& name) const override { return std::getenv(checkedName(name).c_str()) != nullptr; }
    void setVariable(const iastring& name, const iastring& value) override {
        std::string n = checkedName(name);
        // Overwrite flag 1 replaces an existing value; osText refuses a value that the C
        // environment cannot hold.
        if (setenv(n.c_str(), osText(value, "the value of " + n).c_str(), 1) != 0) throwOsError("setenv", n);
    }
    void unsetVariable(const iastring& name) override {
        std::string n = checkedName(name);
        if (unsetenv(n.c_str()) != 0) throwOsError("unsetenv", n);
    }
    args_t variables() const override {
        args_t out;
        // environ may be null once the environment has been cleared, so it is checked before the
        // walk.
        for (char** e = environ; e && *e; ++e) {
            std::string_view kv(*e);
            auto eq = kv.find('=');
            // Entries without '=' or with an empty name are skipped, since they cannot be split
            // into a name and a value.
            if (eq == std::string_view::npos || eq == 0) continue;
            out.emplace(quillon::fromUtf8(kv.substr(0, eq)), quillon::fromUtf8(kv.substr(eq + 1)));
        }
        return out;
    }
    CIaRef<ISyIterator<CSyVariable>> variableIterator() const override { return iteratorOver(variables()); }

    std::optional<uid_t> userId() const override { return sys::getuid(); }
    std::optional<gid_t> groupId() const override { return sys::getgid(); }
    std::optional<uid_t> effectiveUserId() const override { return sys::geteuid(); }
    std::optional<gid_t> effectiveGroupId() const override { return sys::getegid(); }
    void setUserId(uid_t uid, const iastring& password) override {
        checkPassword(m_root, uid, password);
        // Only the real uid changes; -1 leaves the effective uid as it is.
        if (sys::setreuid(uid, static_cast<uid_t>(-1)) != 0) throwOsError("setreuid", std::to_string(uid));
    }
    void setGroupId(gid_t gid) override {
        if (sys::setregid(gid, static_cast<gid_t>(-1)) != 0) throwOsError("setregid", std::to_string(gid));
    }
    void setEffectiveUserId(uid_t uid, const iastring& password) override {
        checkPassword(m_root, uid, password);
        if (sys::seteuid(uid) != 0) throwOsError("seteuid", std::to_string(uid));
    }
    void setEffectiveGroupId(gid_t gid) override {
        if (sys::setegid(gid) != 0) throwOsError("setegid", std::to_string(gid));
    }

    std::optional<mode_t> umask() const override {
        // The kernel shows it without changing it; setting and restoring is the fallback.
        std::optional<std::string> status;
        try {
            // readFileIfExists may give nullopt or throw, and both cases end as empty text and so
            // reach the fallback.
            status = readFileIfExists("/proc/self/status");
        } catch (const ESyException&) {
            // no /proc: the fallback below
        }
        for (const auto& line : splitLines(status.value_or(std::string()))) {
            // The value after "Umask:" is octal: "Umask:\t0022" parses to 022, and strtoul skips
            // the leading whitespace.
            if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
        // The mask can only be read by setting it, so 022 goes in briefly and the old mask is put
        // back at once.
        mode_t m = sys::umask(022);
        sys::umask(m);
        return m;
    }
    void setUmask(mode_t mask) override {
        // Bits above 0777 are refused rather than masked off.
        if (mask > 0777) throwInvalid("umask " + std::to_string(mask) + " is outside 0 to 0777");
        sys::umask(mask);
    }

    iastring workingDirectory() const override { return quillon::fromUtf8(currentDirectory()); }
    void setWorkingDirectory(const iastring& dir) override {
        std::string d = osText(dir, "working directory");
        if (d.empty()) throwInvalid("empty working directory");
        if (sys::chdir(d.c_str()) != 0) throwOsError("chdir", d);
    }

private:
    std::string m_root;
};

class CNewEnvironment final : public CIaCounted<ISyEnvironment> {
public:
    explicit CNewEnvironment(std::string root) : m_root(std::move(root)) {}
    bool isCurrentProcess() const override { return false; }

    iastring getVariable(const iastring& name) const override {
        // The name is checked before the look-up, and an unknown one throws instead of returning
        // empty.
        auto it = m_vars.find(quillon::fromUtf8(checkedName(name)));
        if (it == m_vars.end()) throwNotFound("environment variable " + quillon::toUtf8(name) + " is not set");
        return it->second;
    }
    bool hasVariable(const iastring& name) const override { return m_vars.count(quillon::fromUtf8(checkedName(name))) != 0; }
    void setVariable(const iastring& name, const iastring& value) override {
        const std::string n = checkedName(name);
        // Only the check matters here and the converted text is discarded, so a value the child's
        // C environment cannot hold fails when it is set rather than at spawn.
        osText(value, "the value of " + n);  // a child's environment is C strings too
        m_vars[name] = value;
    }
    void unsetVariable(const iastring& name) override {
        checkedName(name);
        // Erasing a name that is not set is no error.
        m_vars.erase(name);
    }
    args_t variables() const override { return m_vars; }
    CIaRef<ISyIterator<CSyVariable>> variableIterator() const override { return iteratorOver(m_vars); }

    std::optional<uid_t> userId() const override { return m_uid; }
    std::optional<gid_t> groupId() const override { return m_gid; }
    std::optional<uid_t> effectiveUserId() const override { return m_euid; }
    std::optional<gid_t> effectiveGroupId() const override { return m_egid; }
    void setUserId(uid_t uid, const iastring& password) override {
        // Only records the uid, and nothing changes in this process; applyEnvironment uses the
        // value when the child is spawned.
        checkPassword(m_root, uid, password);
        m_uid = uid;
    }
    void setGroupId(gid_t gid) override { m_gid = gid; }
    void setEffectiveUserId(uid_t uid, const iastring& password) override {
        checkPassword(m_root, uid, password);
        m_euid = uid;
    }
    void setEffectiveGroupId(gid_t gid) override { m_egid = gid; }

    // Stays nullopt until setUmask is called, and applyEnvironment then leaves spec.umask empty.
    std::optional<mode_t> umask() const override { return m_umask; }
    void setUmask(mode_t mask) override {
        if (mask > 0777) throwInvalid("umask " + std::to_string(mask) + " is outside 0 to 0777");
        m_umask = mask;
    }
    iastring workingDirectory() const override { return m_cwd; }
    void setWorkingDirectory(const iastring& dir) override {
        osText(dir, "working directory");
        // Only the text conversion is checked; the directory itself is not looked at here.
        m_cwd = dir;
    }

private:
    std::string m_root;
    args_t m_vars;
    std::optional<uid_t> m_uid, m_euid;
    std::optional<gid_t> m_gid, m_egid;
    std::optional<mode_t> m_umask;
    iastring m_cwd;
};

}  // namespace

CIaRef<ISyEnvironment> makeCurrentEnvironment(const std::string& root) { return makeRef<CCurrentEnvironment>(root); }
CIaRef<ISyEnvironment> makeNewEnvironment(const std::string& root) { return makeRef<CNewEnvironment>(root); }

void applyEnvironment(ISyEnvironment& env, const std::string& root, CSpawnSpec& spec) {
    if (env.isCurrentProcess()) return;  // the child inherits the process as it is
    std::vector<std::string> vars;
    // Each variable becomes one "NAME=value" string: PATH with /bin gives "PATH=/bin".
    for (const auto& [k, v] : env.variables()) vars.push_back(quillon::toUtf8(k) + "=" + quillon::toUtf8(v));
    spec.env = std::move(vars);
    spec.cwd = quillon::toUtf8(env.workingDirectory());
    spec.umask = env.umask();
    // Effective ids win over real ones, so with uid 1000 and euid 0 both set, the child gets uid
    // 0.
    auto uid = env.effectiveUserId() ? env.effectiveUserId() : env.userId();
    auto gid = env.effectiveGroupId() ? env.effectiveGroupId() : env.groupId();
    // With no ids set there are no credentials, and the child keeps the installer's ids.
    if (!uid && !gid) return;
    CCredentials c;
    if (uid) {
        CAccountDb db(root);
        auto pw = findUserById(db, *uid);
        // With no group set and no passwd entry there is no gid to use, so this throws. When a
        // group is set, a missing entry only means the user is named by its number.
        if (!gid && !pw)
            throwInvalid("user id " + std::to_string(*uid) + " has no group: none set and not in " + db.passwdPath());
        c.user = pw ? pw->name : std::to_string(*uid);
        c.uid = *uid;
        c.gid = gid ? *gid : pw->gid;
        // With a passwd entry the supplementary groups come from etc/group; a uid not in passwd
        // gets only its one gid.
        c.groups = pw ? groupsOfUser(db, pw->name, c.gid) : std::vector<gid_t>{c.gid};
        c.changeGroups = true;
        c.changeUser = true;
    } else {
        // When only a group is set, just the gid is filled, and changeUser and changeGroups are
        // not set here.
        c.gid = *gid;
    }
    spec.credentials = std::move(c);
}

const std::string* childPath(const CSpawnSpec& spec, std::string& storage) {
    // The child's own PATH wins when it has an environment, and the installer's PATH is used only
    // otherwise.
    if (spec.env) {
        for (const auto& kv : *spec.env) {
            if (kv.rfind("PATH=", 0) == 0) {
                storage = kv.substr(5);
                return &storage;
            }
        }
    }
    if (const char* p = std::getenv("PATH")) {
        storage = p;
        return &storage;
    }
    // Returns nullptr when neither the child nor the installer has a PATH, and findProgram is
    // given that as it is.
    return nullptr;
}

}  // namespace syslib
