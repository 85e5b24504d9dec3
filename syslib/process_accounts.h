// A small reader of the system root's account files, for running programs as another
// user: passwd, group, shadow and login.defs, read only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace syslib {

struct CPasswdEntry {
    std::string name;
    std::string passwd;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string gecos;
    std::string home;
    std::string shell;
};

struct CGroupEntry {
    std::string name;
    gid_t gid = 0;
    std::vector<std::string> members;
};

// "<root>/etc/passwd" without a doubled slash for the root "/".
std::string underRoot(const std::string& root, const std::string& relative);

// A missing or unreadable file throws; an entry that is not there is nullopt.
std::optional<CPasswdEntry> findUserByName(const std::string& root, const std::string& name);
std::optional<CPasswdEntry> findUserById(const std::string& root, uid_t uid);
std::optional<CGroupEntry> findGroupByName(const std::string& root, const std::string& name);

// The primary group first, then every group of etc/group that lists the user.
std::vector<gid_t> groupsOfUser(const std::string& root, const std::string& user, gid_t primary);

// crypt(3) of `password` against the user's hash in etc/shadow (or in etc/passwd when it
// has no "x"). A locked account, one without a password and an unknown hash method
// never match.
bool passwordMatches(const std::string& root, const std::string& user, const std::string& password);

// The PATH a login of this user gets: ENV_SUPATH (uid 0) or ENV_PATH of etc/login.defs,
// the shadow-utils defaults when it has none.
std::string loginPath(const std::string& root, uid_t uid);

}  // namespace syslib
