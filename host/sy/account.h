// Account service: users and groups under the system root.
//
// Accounts are read from the root's etc/passwd, etc/group, etc/shadow and etc/gshadow
// (never through NSS, so another root is read as it is). Changes are made by
// shadow-utils (useradd, usermod, userdel, groupadd, groupmod, groupdel, chpasswd), with
// --prefix ROOT when the root is not "/". Passwords never reach an argument vector.
//
// Well-known accounts (ePublicId) and their POSIX counterparts, looked up by id so that a
// renamed account is still found:
//   Everyone        the group of ordinary users, GID 100 ("users")
//   Administrators  the group with GID 0 ("root")
//   System          the user with UID 0 ("root")
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "host/sy/acl.h"  // eSyAccountType
#include "host/syslib.h"

enum ePublicId { SY_PUBLIC_EVERYONE = 0, SY_PUBLIC_ADMINISTRATORS = 1, SY_PUBLIC_SYSTEM = 2 };

class ISyGroup;

// An account object is a snapshot of its entry taken at look-up and refreshed after every
// change made through it. Its name identifies it; a removed account's object throws
// NOT_FOUND on its next change.
class ISyAccount : public IIaUnknown {
public:
    virtual eSyAccountType type() const = 0;  // SY_ACCOUNT_USER or SY_ACCOUNT_GROUP
    virtual id_t id() const = 0;              // uid or gid
    virtual iastring name() const = 0;
    virtual iastring domain() const = 0;  // the configured host name
    // A user's GECOS field. Groups have none: "" and setDescription throws NOT_SUPPORTED.
    virtual iastring description() const = 0;
    virtual void setDescription(const iastring& description) = 0;
    virtual void rename(const iastring& newName) = 0;

    // UID 0 (a user) or GID 0 (a group). With a domain, also only when it names this
    // host (compared without case).
    virtual bool isRoot() const = 0;
    virtual bool isRoot(const iastring& domain) const = 0;

    // A user's groups: its primary group first, then the groups listing it, in the order
    // of etc/group. A group belongs to no group: POSIX groups do not nest, so the list is
    // empty and the changes below throw NOT_SUPPORTED.
    virtual std::vector<CIaRef<ISyGroup>> memberships() const = 0;
    virtual CIaRef<ISyIterator<CIaRef<ISyAccount>>> membershipIterator() const = 0;
    virtual bool isMember(const iastring& groupName) const = 0;
    // Adding an existing membership is no change; the primary group cannot be cancelled
    // (INVALID_ARGUMENT).
    virtual void addMembership(const ISyGroup& group) = 0;
    virtual void cancelMembership(const ISyGroup& group) = 0;

    // A user goes with its home directory (userdel -r); see ISyUser::removeWithoutHome.
    virtual void remove() = 0;
};

class ISyUser : public ISyAccount {
public:
    virtual iastring homeDirectory() const = 0;
    virtual iastring loginShell() const = 0;
    virtual gid_t primaryGroupId() const = 0;
    // Null when the primary GID has no entry in etc/group.
    virtual CIaRef<ISyGroup> primaryGroup() const = 0;

    // The entry holds a usable hash: not empty, not locked ("!...") and not "*".
    virtual bool hasPassword() const = 0;
    // crypt(3) of the password against the shadow hash. A locked or "*" entry matches
    // nothing; an empty hash matches only the empty password.
    virtual bool checkPassword(const iastring& password) const = 0;

    // The home directory is set, not moved or created.
    virtual void setHomeDirectory(const iastring& home) = 0;
    virtual void setLoginShell(const iastring& shell) = 0;
    virtual void setPrimaryGroup(const ISyGroup& group) = 0;
    // Root "/": chpasswd, the password on its standard input. Another root: hashed with
    // crypt(3) (the system's preferred method) and written into the root's etc/shadow.
    // An empty password is INVALID_ARGUMENT.
    virtual void setPassword(const iastring& password) = 0;
    virtual void removeWithoutHome() = 0;
};

class ISyGroup : public ISyAccount {
public:
    // The users listed in the group, then the users whose primary group it is, each once.
    virtual std::vector<CIaRef<ISyUser>> members() const = 0;
    virtual CIaRef<ISyIterator<CIaRef<ISyAccount>>> memberIterator() const = 0;
    virtual void addMember(ISyAccount& account) = 0;     // account.addMembership(*this)
    virtual void removeMember(ISyAccount& account) = 0;  // account.cancelMembership(*this)
};

// What useradd gets. Empty fields take shadow-utils' defaults (next free UID, the
// group policy of the root's login.defs, HOME/NAME, the default shell); an empty password
// leaves the account locked. The home directory is created when missing.
struct CSyNewUser {
    iastring name;
    iastring id;             // decimal UID or ""
    iastring primaryGroup;   // group name or ""
    iastringlist groups;     // supplementary group names
    iastring description;
    iastring home;
    iastring shell;
    iastring password;
};

// The root's password rule: PASS_MIN_LEN as etc/login.defs sets it (negative ones too),
// nullopt when the file or the setting is missing or not a number.
struct CSyPasswordPolicy {
    std::optional<int> minLength;
    iastring source;  // the file read
};

// The account files as a row's changes would leave them, computed and written nowhere: what a
// preview diffs. Direct edits go through the same text edits a run makes; what shadow-utils
// would write (useradd, usermod, userdel, groupadd, groupdel) is its entries as the tools
// make them from etc/login.defs and etc/default/useradd. Password fields are never shown:
// each is "*..." ("*...(new)" where it would change), unless it is "", "x", "*", "!" or "!!".
class ISyAccountFilesPlan : public IIaUnknown {
public:
    enum eField { DESCRIPTION = 4, HOME = 5, SHELL = 6 };
    virtual void createUser(const CSyNewUser& user) = 0;
    virtual void createGroup(const iastring& name, const iastring& id) = 0;
    virtual void setField(const iastring& user, eField field, const iastring& value) = 0;
    virtual void setPrimaryGroup(const iastring& user, const iastring& group) = 0;
    virtual void setMember(const iastring& group, const iastring& user, bool member) = 0;
    virtual void setPassword(const iastring& user) = 0;
    virtual void remove(const iastring& name, eSyAccountType type) = 0;
    // The files that would change, in the order passwd, group, shadow, gshadow.
    virtual std::vector<CSyFileEdit> edits() const = 0;
};

class ISyAccountService {
public:
    virtual ~ISyAccountService() = default;

    // A plan over the files as they are now.
    virtual CIaRef<ISyAccountFilesPlan> planFileEdits() = 0;

    // get*: throw NOT_FOUND when there is no such account. find*: null instead.
    // SY_ACCOUNT_NONE looks for a user first, then for a group.
    virtual CIaRef<ISyAccount> getAccount(const iastring& name, eSyAccountType type) = 0;
    virtual CIaRef<ISyAccount> findAccount(const iastring& name, eSyAccountType type) = 0;
    virtual CIaRef<ISyAccount> findAccountById(id_t id, eSyAccountType type) = 0;
    virtual CIaRef<ISyUser> getUser(const iastring& name) = 0;
    virtual CIaRef<ISyUser> getUserById(uid_t uid) = 0;
    virtual CIaRef<ISyGroup> getGroup(const iastring& name) = 0;
    virtual CIaRef<ISyGroup> getGroupById(gid_t gid) = 0;

    // Malformed description (a bad id, an unknown group, a password with a line break) is
    // INVALID_ARGUMENT / NOT_FOUND before anything is changed. When the password cannot be
    // set the new user stays (locked) and the failure is thrown.
    virtual CIaRef<ISyUser> createUser(const CSyNewUser& user) = 0;
    virtual CIaRef<ISyGroup> createGroup(const iastring& name, const iastring& id) = 0;

    // The name of the well-known account's counterpart (see the top of this file).
    virtual iastring publicName(ePublicId which) = 0;
    // PASS_MIN_LEN of the root's etc/login.defs when set; else 5.
    virtual int minPasswordLength() = 0;
    virtual CSyPasswordPolicy passwordPolicy() = 0;
    // The password to log on as user NAME with: INPUT when it is that user's password
    // (crypt(3) against the shadow hash), else "". A stored hash is never answered; a
    // group or an unknown name answers "".
    virtual iastring userPassword(const iastring& name, const iastring& input) = 0;
    // The configured host name: the domain of every account here.
    virtual iastring domain() const = 0;
};
