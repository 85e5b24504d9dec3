/*
 * Wraps CAccountDb look-ups so that an empty result is checked against the file itself. A missing
 * passwd or group file becomes an OS error, while a present file without the entry yields nullopt.
 * On top of these look-ups it builds a user's group list, checks a password against the shadow or
 * passwd hash, and picks the login PATH from login.defs.
 */
#include "syslib/process_accounts.h"

#include <unistd.h>

#include "syslib/account_password.h"
#include "syslib/oserror.h"
#include "syslib/syscalls.h"

namespace syslib {
namespace {

// Called when a look-up found nothing: tells an absent file from an absent entry.
void requireFile(const std::string& path) {
    // F_OK only tests existence, and a failure is reported as an "open" error naming the path, so
    // an absent file never reads as a missing account.
    if (sys::access(path.c_str(), F_OK) != 0) throwOsError("open", path);
}

// Hands the look-up result back unchanged and checks the file only on a miss, so the extra system
// call is paid just when nothing was found.
template <class Entry>
std::optional<Entry> required(std::optional<Entry> found, const std::string& path) {
    if (!found) requireFile(path);
    return found;
}

}  // namespace

std::optional<CPasswdEntry> findUserByName(CAccountDb& db, const std::string& name) {
    return required(db.userByName(name), db.passwdPath());
}

std::optional<CPasswdEntry> findUserById(CAccountDb& db, uid_t uid) {
    return required(db.userById(uid), db.passwdPath());
}

std::optional<CGroupEntry> findGroupByName(CAccountDb& db, const std::string& name) {
    return required(db.groupByName(name), db.groupPath());
}

// The primary group goes in first, and a group with that gid is skipped even when it lists the
// user, so it is never repeated. Each other group is added at most once, at its first matching
// member.
std::vector<gid_t> groupsOfUser(CAccountDb& db, const std::string& user, gid_t primary) {
    std::vector<gid_t> out{primary};
    auto groups = db.groups();
    // An empty list may mean the file is missing, so that case is checked; an existing empty group
    // file leaves only the primary group.
    if (groups.empty()) requireFile(db.groupPath());
    for (const auto& g : groups) {
        if (g.gid == primary) continue;
        for (const auto& m : g.members) {
            if (m == user) {
                out.push_back(g.gid);
                break;
            }
        }
    }
    return out;
}

bool passwordMatches(CAccountDb& db, const std::string& user, const std::string& password) {
    // etc/shadow first: its entry wins over whatever the passwd field holds.
    std::optional<std::string> hash = db.shadowHash(user);
    if (!hash) {
        auto pw = findUserByName(db, user);
        if (!pw) throwNotFound("user " + user + " not found in " + db.passwdPath());
        // "x" means the hash lives in etc/shadow, which had no entry here, so an empty hash is
        // compared instead of the literal marker.
        hash = pw->password != "x" ? pw->password : std::string();
    }
    bool ok = acct::passwordMatchesHash(password, *hash);
    // The copy of the hash is wiped whatever the outcome, before the result is returned.
    wipe(*hash);
    return ok;
}

void requirePassword(CAccountDb& db, const std::string& user, const iastring& password, const std::string& who) {
    acct::CSecret clear(osText(password, who + ": the password"));
    if (!passwordMatches(db, user, clear.text))
        throw ESyException(ESyException::OS_ERROR, EACCES, quillon::fromUtf8(who + ": password does not match"));
}

std::string loginPath(CAccountDb& db, uid_t uid) {
    const char* key = uid == 0 ? "ENV_SUPATH" : "ENV_PATH";
    std::string path = uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                                : "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
    std::vector<std::string> settings;
    try {
        settings = db.loginDefsSettings(key);
    } catch (const ESyException&) {
        return path;  // like login, an unreadable login.defs leaves the defaults
    }
    for (auto& v : settings) {
        // For example, "PATH=/bin:/usr/bin" becomes "/bin:/usr/bin", and a value without the
        // prefix is kept as it is. The first non-empty value wins, and an all-empty list falls
        // through to the defaults.
        if (v.rfind("PATH=", 0) == 0) v.erase(0, 5);  // login.defs writes "ENV_PATH PATH=..."
        if (!v.empty()) return v;
    }
    return path;
}

}  // namespace syslib
