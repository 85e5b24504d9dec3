// The account files under the system root, parsed as they are: etc/passwd, etc/group,
// etc/shadow, etc/gshadow, etc/login.defs. The library's one reader of them: the account
// service, running programs as a user and ACL entries all look accounts up here.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "syslib/etcfile.h"

namespace syslib::acct {

struct CPasswdEntry {
    std::string name;
    std::string password;  // "x" when the hash lives in etc/shadow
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

// Parses a decimal id; nullopt for anything else (signs, blanks, overflow, -1).
std::optional<unsigned> parseId(std::string_view text);

// Whether a line is an entry (not a comment, a blank or a NIS line).
bool isEntryText(std::string_view line);

// The edits of the files' texts, the same whether they are written or only planned.
enum class MemberEdit { CHANGED, UNCHANGED, NO_ENTRY };
// Adds or drops USER in the member list (field INDEX) of NAME's entry.
MemberEdit editMemberText(std::string& text, const std::string& name, size_t index, const std::string& user, bool member);
// USER's hash, with the date of the last change set to today; false without an entry.
bool setShadowHashText(std::string& text, const std::string& user, const std::string& hash);
// Field INDEX of USER's etc/passwd entry; false without an entry.
bool setPasswdFieldText(std::string& text, const std::string& user, size_t index, const std::string& value);

class CAccountDb {
public:
    explicit CAccountDb(const std::string& root);

    std::optional<CPasswdEntry> userByName(const std::string& name);
    std::optional<CPasswdEntry> userById(uid_t uid);
    std::optional<CGroupEntry> groupByName(const std::string& name);
    std::optional<CGroupEntry> groupById(gid_t gid);
    std::vector<CPasswdEntry> users();
    std::vector<CGroupEntry> groups();

    // The user's hash: its etc/shadow entry when its passwd field is "x", else that field.
    // nullopt when there is none.
    std::optional<std::string> passwordHash(const CPasswdEntry& user);
    // The hash field of NAME's first etc/shadow entry; nullopt without one or without the file.
    std::optional<std::string> shadowHash(const std::string& name);

    // Each value KEY is given in etc/login.defs, in file order: the text after the key,
    // without the blanks around it (possibly empty).
    std::vector<std::string> loginDefsSettings(const std::string& key);
    // The last value of KEY (PASS_MIN_LEN ...), when it is a number.
    std::optional<int> loginDefsNumber(const std::string& key);

    // Direct edits under the shadow-utils lock, each an atomic replacement of the file.
    // The user's etc/shadow hash, with the date of the last change set to today.
    void setShadowHash(const std::string& user, const std::string& hash);
    // The user's primary GID in etc/passwd.
    void setPrimaryGroup(const std::string& user, gid_t gid);
    // Adds or drops USER in the member list of GROUP in etc/group and etc/gshadow.
    void setGroupMember(const std::string& group, const std::string& user, bool member);

    const std::string& passwdPath() const { return m_passwd.path(); }
    const std::string& groupPath() const { return m_group.path(); }
    const std::string& loginDefsPath() const { return m_loginDefs.path(); }

private:
    CFileSnapshot m_passwd, m_group, m_shadow, m_loginDefs;
    std::string m_gshadowPath;
};

}  // namespace syslib::acct
