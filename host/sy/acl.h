// Access-control lists of nodes and exports: POSIX ACLs with an owner and a group.
#pragma once

#include <vector>

#include "host/syslib.h"

// Account kinds of ACL entries; NONE looks the name up as a user first, then as a group.
enum eSyAccountType { SY_ACCOUNT_NONE = 0, SY_ACCOUNT_USER = 1, SY_ACCOUNT_GROUP = 2 };

// Inheritance of an ACL set on a directory. FILES and DIRECTORIES make the entries the
// directory's default ACL and apply them to the existing files / subdirectories below;
// ONLY leaves the directory's own access entries alone.
enum eACLInheritMode : unsigned {
    INHERITNONE = 0,
    INHERITONLY = 0x1,
    INHERITFILES = 0x2,
    INHERITDIRECTORIES = 0x4,
};

struct FSACL {
    // Text forms: FILESYSTEM is getfacl's form (with owner and group lines),
    // COMPATIBLE_FILE the short one-line form ("u::rwx,g::r-x,o::---").
    // REGISTRY_KEY and SERVICE have no POSIX meaning: NOT_SUPPORTED.
    enum eACLType { COMPATIBLE_FILE = 0, FILESYSTEM = 1, REGISTRY_KEY = 2, SERVICE = 3 };
};

// Rights bits of an entry; the letters are r, w, x ("o" in a grant makes the owner).
enum eSyRights : unsigned { SY_RIGHT_EXECUTE = 1, SY_RIGHT_WRITE = 2, SY_RIGHT_READ = 4 };

struct CSyACLEntry {
    enum Tag { OWNER, USER, OWNING_GROUP, GROUP, MASK, OTHER };
    Tag tag = OTHER;
    iastring account;         // named USER / GROUP entries: the account's name (or its id)
    unsigned rights = 0;      // eSyRights
    bool isDefault = false;   // part of a directory's default (inherited) ACL
};

class ISyACL : public IIaUnknown {
public:
    // "" when not set (a new ACL): setting it on a node keeps the node's owner / group.
    virtual iastring getOwner() const = 0;
    virtual void setOwner(const iastring& user) = 0;
    virtual iastring getGroup() const = 0;
    virtual void setGroup(const iastring& group) = 0;

    // Access entries first, then default entries; the mask is computed, not listed.
    virtual std::vector<CSyACLEntry> entries() const = 0;
    virtual void setEntries(const std::vector<CSyACLEntry>& entries) = 0;

    // Adds the rights letters (r, w, x; "o" also makes the account the owner, of a
    // group the owning group) to the account's entry. An unknown letter or account throws.
    virtual void grant(const iastring& account, eSyAccountType type, const iastring& rights) = 0;
    // Takes the letters away; an entry left with no rights is dropped.
    virtual void withdraw(const iastring& account, eSyAccountType type, const iastring& rights) = 0;

    virtual iastring toString(FSACL::eACLType type) const = 0;
    // setfacl -m syntax, comma or line separated: "u:bob:rwx,g:staff:r-x,o::r,d:u:bob:rx",
    // "u::rw" for the owner's entry. Applied as one change: a bad entry changes nothing.
    virtual void modifyRights(FSACL::eACLType type, const iastring& rights) = 0;

    virtual CIaRef<ISyACL> clone() const = 0;
};
