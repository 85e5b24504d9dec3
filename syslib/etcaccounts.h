// Account names and ids for ACL entries, looked up in the root's etc/passwd and etc/group.
#pragma once

#include <sys/types.h>

#include <string>

namespace syslib::fs {

// A name not in the file but made of digits is taken as the id itself.
bool lookupUserId(const std::string& root, const std::string& name, uid_t& uid);
bool lookupGroupId(const std::string& root, const std::string& name, gid_t& gid);
// The account's name, or the id in decimal when the file has none.
std::string userNameOf(const std::string& root, uid_t uid);
std::string groupNameOf(const std::string& root, gid_t gid);

}  // namespace syslib::fs
