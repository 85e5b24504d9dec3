// Permission strings "(account,USER|GROUP,+|-|=rights)…", the one permission format of the
// classes that set permissions, turned into changes of an ACL.
#pragma once

#include <optional>
#include <vector>

#include "host/msglib.h"
#include "host/sy/acl.h"
#include "host/syslib.h"

// Thrown after the reason has been logged.
struct EPermissionString {};

// One group "(account,USER|GROUP,+|-|=rights)" as written: account and type not yet trimmed
// or looked up.
struct CPermissionGroup {
    iastring account;
    iastring type;
    char16_t sign = 0;
    iastring rights;
};
// The top-level parenthesised groups of the text; blanks, commas and semicolons between
// groups separate them, any other text outside a group is a token of its own.
iastringlist permissionGroups(const iastring& text);
// One token of permissionGroups; nullopt when it is no group of that form.
std::optional<CPermissionGroup> parsePermissionGroup(const iastring& token);

class CPermission {
public:
    // Parses the text and looks its accounts up once. A group that does not parse or names
    // an unknown account is logged and throws EPermissionString.
    CPermission(ISyslibFactory& sy, CModuleLogBook& book, const iastring& text);
    // Grants and withdraws the entries' rights on `acl`; a right the ACL refuses is logged
    // and throws EPermissionString.
    void applyTo(ISyACL& acl) const;

private:
    struct Entry {
        iastring text;  // the group as written, for the log
        iastring account;
        eSyAccountType type;
        char16_t sign;
        iastring rights;
    };
    CModuleLogBook& m_book;
    std::vector<Entry> m_entries;
};
