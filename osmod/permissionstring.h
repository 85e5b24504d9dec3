// Permission strings "(account,USER|GROUP,+|-|=rights)…", the one permission format of the
// classes that set permissions, turned into changes of an ACL.
#pragma once

#include <vector>

#include "host/msglib.h"
#include "host/sy/acl.h"
#include "host/syslib.h"

// Thrown after the reason has been logged.
struct EPermissionString {};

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
