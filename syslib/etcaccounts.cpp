/*
 * Translates user and group names to ids and back through a CAccountDb opened on the given root
 * for each call, falling back to the id in decimal when no entry matches.
 */
#include "syslib/etcaccounts.h"

#include "syslib/account_db.h"

namespace syslib::fs {

bool lookupUserId(const std::string& root, const std::string& name, uid_t& uid) {
    auto user = acct::CAccountDb(root).userByName(name);
    // A database entry wins over digits: a user named "100" gives its own uid, and uid is left
    // untouched when neither lookup succeeds.
    auto id = user ? std::optional<unsigned>(user->uid) : acct::parseId(name);
    if (id) uid = *id;
    return id.has_value();
}

bool lookupGroupId(const std::string& root, const std::string& name, gid_t& gid) {
    auto group = acct::CAccountDb(root).groupByName(name);
    auto id = group ? std::optional<unsigned>(group->gid) : acct::parseId(name);
    if (id) gid = *id;
    return id.has_value();
}

std::string userNameOf(const std::string& root, uid_t uid) {
    auto user = acct::CAccountDb(root).userById(uid);
    return user ? user->name : std::to_string(uid);
}

std::string groupNameOf(const std::string& root, gid_t gid) {
    auto group = acct::CAccountDb(root).groupById(gid);
    return group ? group->name : std::to_string(gid);
}

}  // namespace syslib::fs
