/*
 * Turns a permission string into ACL changes in three stages. permissionGroups splits the text
 * into top-level parenthesised tokens, and parsePermissionGroup splits each token into account,
 * type, sign and rights. The CPermission constructor then trims the parts, maps the type word to
 * an account type, looks each account up and stores the resolved entries in text order. applyTo
 * replays those entries on an ACL. Every failure is logged before EPermissionString, which carries
 * no text, is thrown.
 */
#include "osmod/permissionstring.h"

#include <utility>

#include "host/strings.h"
#include "host/sy/account.h"
#include "osmod/methodkit.h"
#include "osmod/iaxxhmodif.h"

// Stray text outside a group becomes a token of its own, so that it is reported instead of
// silently dropped.
iastringlist permissionGroups(const iastring& text) {
    iastringlist tokens;
    iastring group, stray;
    // depth counts open parentheses, and zero means between groups. For example, "(a,USER,+r) x
    // (b" yields the tokens "(a,USER,+r)", "x" and "(b".
    int depth = 0;
    auto flushStray = [&] {
        if (!stray.empty()) tokens.push_back(std::exchange(stray, {}));
    };
    for (char16_t c : text) {
        if (depth == 0) {
            if (c == u'(') {
                flushStray();
                group = u"(";
                depth = 1;
            } else if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u',' || c == u';') {
                flushStray();
            } else {
                stray += c;
            }
            continue;
        }
        // Inside a group every character is kept, separators and nested parentheses included; the
        // group is pushed only when depth falls back to zero.
        group += c;
        if (c == u'(') ++depth;
        if (c == u')' && --depth == 0) tokens.push_back(std::exchange(group, {}));
    }
    if (depth > 0) tokens.push_back(group);  // unbalanced: will not parse
    flushStray();
    return tokens;
}

// "(ACCOUNT,TYPE,<sign>RIGHTS)" with ACCOUNT and TYPE as short as the rest allows: ACCOUNT
// ends at the first comma, TYPE at the first ",<sign>" after it, RIGHTS runs to the closing
// parenthesis. One pass: a long cell must not cost more than its length.
std::optional<CPermissionGroup> parsePermissionGroup(const iastring& token) {
    // Five characters is the shortest text the checks below can accept, such as "(,,+)", whose
    // three parts are all empty.
    if (token.size() < 5 || token.front() != u'(' || token.back() != u')') return std::nullopt;
    const std::size_t close = token.size() - 1;
    const std::size_t comma = token.find(u',', 1);
    if (comma == iastring::npos || comma >= close) return std::nullopt;
    // The signs are tried in the order +, -, =, and the first one whose ",<sign>" mark occurs
    // anywhere after ACCOUNT wins, not the earliest mark. For example, "(a,T,=x,+y)" gives sign
    // '+', type "T,=x" and rights "y".
    for (const char16_t sign : {u'+', u'-', u'='}) {
        const iastring mark{u',', sign};
        const std::size_t at = token.find(mark, comma + 1);
        if (at == iastring::npos || at + 2 > close) continue;
        // For "(bob,USER,+rw)": comma is 4 and at is 9, so account is "bob", type is "USER" and
        // rights is substr(11, 13-9-2) = "rw".
        return CPermissionGroup{token.substr(1, comma - 1), token.substr(comma + 1, at - comma - 1), sign,
                                token.substr(at + 2, close - at - 2)};
    }
    return std::nullopt;
}

CPermission::CPermission(ISyslibFactory& sy, CModuleLogBook& book, const iastring& text) : m_book(book) {
    KTRACE(book);
    for (const auto& token : permissionGroups(text)) {
        const std::optional<CPermissionGroup> group = parsePermissionGroup(token);
        if (!group) {
            book.log(u"Could not parse " + token + u" to get the Access Control List.", __LINE__);
            throw EPermissionString();
        }
        const char16_t sign = group->sign;
        const iastring accountName = stringTrim(group->account), kind = stringToUpper(stringTrim(group->type));
        // Any type word other than USER or GROUP becomes SY_ACCOUNT_NONE, and the lookup below
        // decides what that finds.
        const eSyAccountType type = kind == u"USER" ? SY_ACCOUNT_USER : kind == u"GROUP" ? SY_ACCOUNT_GROUP : SY_ACCOUNT_NONE;
        try {
            CIaRef<ISyAccount> account = sy.getAccountService().getAccount(accountName, type);
            // The entry stores the name and type as the account service reports them, not as
            // written; the raw token is kept for log lines.
            m_entries.push_back({token, account->name(), account->type(), sign, group->rights});
        } catch (const ESyException& e) {
            book.log(e.getText(), __LINE__);
            book.log(u"Could not get ACL container change for " + token, __LINE__);
            throw EPermissionString();
        }
    }
}

void CPermission::applyTo(ISyACL& acl) const {
    for (const auto& e : m_entries) {
        try {
            const iastring lower = stringToLower(e.rights);
            // Only '-' withdraws; both '+' and '=' grant the lower-cased rights.
            if (e.sign == u'-') acl.withdraw(e.account, e.type, lower);
            else acl.grant(e.account, e.type, lower);
            // The 'o' test runs on the rights as written, so only a lower-case 'o' sets the group
            // or owner, even though the ACL receives the lower-cased text.
            if (e.rights.find(u'o') != iastring::npos) {
                if (e.type == SY_ACCOUNT_GROUP) acl.setGroup(e.account);
                else acl.setOwner(e.account);
            }
        } catch (const ESyException& ex) {
            m_book.log(ex.getText(), __LINE__);
            m_book.log(u"Could not get ACL container change for " + e.text, __LINE__);
            throw EPermissionString();
        }
    }
}
