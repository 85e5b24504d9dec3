// The accounts a program is started as: look-ups in the root's account files (through
// their one reader, CAccountDb), the password check, the group list and the login PATH.
// A missing etc/passwd or etc/group is an error here, never "no such account": no
// program is started on the strength of an absent file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "host/iastring.h"
#include "syslib/account_db.h"

namespace syslib {

using acct::CAccountDb;
using acct::CGroupEntry;
using acct::CPasswdEntry;

// An entry that is not there is nullopt; a missing or unreadable file throws.
std::optional<CPasswdEntry> findUserByName(CAccountDb& db, const std::string& name);
std::optional<CPasswdEntry> findUserById(CAccountDb& db, uid_t uid);
std::optional<CGroupEntry> findGroupByName(CAccountDb& db, const std::string& name);

// The primary group first, then every group of etc/group that lists the user.
std::vector<gid_t> groupsOfUser(CAccountDb& db, const std::string& user, gid_t primary);

// crypt(3) of `password` against the user's hash in etc/shadow (or in etc/passwd when
// etc/shadow has no entry and the field is not "x"). A locked account, one without a
// password and an unknown hash method never match.
bool passwordMatches(CAccountDb& db, const std::string& user, const std::string& password);

// Throws EACCES, "WHO: password does not match", unless `password` is the user's. The
// password is wiped after the check and reaches no message.
void requirePassword(CAccountDb& db, const std::string& user, const iastring& password, const std::string& who);

// The PATH a login of this user gets: ENV_SUPATH (uid 0) or ENV_PATH of etc/login.defs,
// the shadow-utils defaults when it has none.
std::string loginPath(CAccountDb& db, uid_t uid);

}  // namespace syslib
