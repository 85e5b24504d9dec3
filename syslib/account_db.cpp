/*
 * Reads and edits the account files under a system root. Lookups go through findIn and allIn. They
 * split a CFileSnapshot's text into lines, parse each one with parsePasswd or parseGroup, and skip
 * lines that do not parse. shadowHash and the login.defs readers walk their text directly instead.
 * Edits come in two layers: the *Text functions rewrite a file's text in memory and report whether
 * an entry was found, while the CAccountDb setters take the file lock, read the file fresh, apply
 * a text edit, replace the file and then release the lock.
 */
#include "syslib/account_db.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "syslib/oserror.h"

namespace syslib::acct {

namespace {

// Comments, blank lines and NIS "+"/"-" lines are not entries.
bool isEntryLine(std::string_view line) {
    // Only the first character is checked, so a line that starts with a blank still counts as an
    // entry and is left to the field checks.
    return !line.empty() && line[0] != '#' && line[0] != '+' && line[0] != '-';
}

std::optional<CPasswdEntry> parsePasswd(const std::string& line) {
    if (!isEntryLine(line)) return std::nullopt;
    auto f = splitFields(line);
    // An entry needs exactly seven fields and a non-empty name; any other count drops the line
    // rather than guessing at its layout.
    if (f.size() != 7 || f[0].empty()) return std::nullopt;
    auto uid = parseId(f[2]);
    auto gid = parseId(f[3]);
    // Both ids must parse; since parseId refuses the all-ones value, a line with such an id is
    // skipped like a malformed one.
    if (!uid || !gid) return std::nullopt;
    return CPasswdEntry{f[0], f[1], *uid, *gid, f[4], f[5], f[6]};
}

std::optional<CGroupEntry> parseGroup(const std::string& line) {
    if (!isEntryLine(line)) return std::nullopt;
    auto f = splitFields(line);
    if (f.size() != 4 || f[0].empty()) return std::nullopt;
    auto gid = parseId(f[2]);
    if (!gid) return std::nullopt;
    CGroupEntry g{f[0], *gid, {}};
    // An empty member field gives no members, not one empty name.
    if (!f[3].empty()) g.members = splitFields(f[3], ',');
    // Empty names, as left by doubled commas, are removed so members holds only real names.
    g.members.erase(std::remove(g.members.begin(), g.members.end(), std::string()), g.members.end());
    return g;
}

template <class Entry, class Parse, class Match>
std::optional<Entry> findIn(CFileSnapshot& file, Parse parse, Match match) {
    const std::string* text = file.get();
    // A null text gives the same answer as a file without the entry.
    if (!text) return std::nullopt;
    for (const auto& line : splitLines(*text)) {
        auto e = parse(line);
        // The first match in file order wins; a later duplicate name or id is never returned.
        if (e && match(*e)) return e;
    }
    return std::nullopt;
}

template <class Entry, class Parse>
std::vector<Entry> allIn(CFileSnapshot& file, Parse parse) {
    std::vector<Entry> out;
    const std::string* text = file.get();
    if (!text) return out;
    for (const auto& line : splitLines(*text))
        if (auto e = parse(line)) out.push_back(std::move(*e));
    return out;
}

// Rewrites the first entry of USER in TEXT that EDIT takes (it changes the fields and says
// true); false when none does.
template <class Edit>
bool editUserText(std::string& text, const std::string& user, Edit edit) {
    auto lines = splitLines(text);
    for (auto& line : lines) {
        if (!isEntryLine(line)) continue;
        auto f = splitFields(line);
        // EDIT sees the raw line and its fields and may refuse by returning false; the search then
        // goes on to a later line with the same name.
        if (f[0] != user || !edit(line, f)) continue;
        line = joinFields(f);
        text = joinLines(lines);
        return true;
    }
    return false;
}

}  // namespace

bool isEntryText(std::string_view line) { return isEntryLine(line); }

MemberEdit editMemberText(std::string& text, const std::string& name, size_t index, const std::string& user, bool member) {
    auto lines = splitLines(text);
    for (auto& line : lines) {
        if (!isEntryLine(line)) continue;
        auto f = splitFields(line);
        // A line too short to hold field INDEX is passed over even when its name matches, so the
        // result may come from a later line or be NO_ENTRY.
        if (f.size() <= index || f[0] != name) continue;
        std::vector<std::string> members;
        if (!f[index].empty()) members = splitFields(f[index], ',');
        auto it = std::find(members.begin(), members.end(), user);
        // Adding a user already listed, or dropping one not listed, leaves TEXT untouched and
        // reports UNCHANGED.
        if (member == (it != members.end())) return MemberEdit::UNCHANGED;
        if (member)
            members.push_back(user);
        else
            members.erase(std::remove(members.begin(), members.end(), user), members.end());
        // An added user goes at the end: "a,b" plus c gives "a,b,c".
        f[index] = joinFields(members, ',');
        line = joinFields(f);
        text = joinLines(lines);
        return MemberEdit::CHANGED;
    }
    return MemberEdit::NO_ENTRY;
}

std::optional<unsigned> parseId(std::string_view text) {
    unsigned value = 0;
    // Requiring a leading digit rejects signs and blanks before from_chars sees them.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed ("12x" fails), overflow fails through ec, and the all-ones
    // value is refused.
    if (ec != std::errc() || end != text.data() + text.size() || value == static_cast<unsigned>(-1)) return std::nullopt;
    return value;
}

// gshadow is kept only as a path: it is read from disk only inside setGroupMember.
CAccountDb::CAccountDb(const std::string& root)
    : m_passwd(rootPath(root, "etc/passwd")),
      m_group(rootPath(root, "etc/group")),
      m_shadow(rootPath(root, "etc/shadow")),
      m_loginDefs(rootPath(root, "etc/login.defs")),
      m_gshadowPath(rootPath(root, "etc/gshadow")) {}

std::optional<CPasswdEntry> CAccountDb::userByName(const std::string& name) {
    return findIn<CPasswdEntry>(m_passwd, parsePasswd, [&](const CPasswdEntry& e) { return e.name == name; });
}

std::optional<CPasswdEntry> CAccountDb::userById(uid_t uid) {
    return findIn<CPasswdEntry>(m_passwd, parsePasswd, [&](const CPasswdEntry& e) { return e.uid == uid; });
}

std::optional<CGroupEntry> CAccountDb::groupByName(const std::string& name) {
    return findIn<CGroupEntry>(m_group, parseGroup, [&](const CGroupEntry& e) { return e.name == name; });
}

std::optional<CGroupEntry> CAccountDb::groupById(gid_t gid) {
    return findIn<CGroupEntry>(m_group, parseGroup, [&](const CGroupEntry& e) { return e.gid == gid; });
}

std::vector<CPasswdEntry> CAccountDb::users() {
    return allIn<CPasswdEntry>(m_passwd, parsePasswd);
}

std::vector<CGroupEntry> CAccountDb::groups() {
    return allIn<CGroupEntry>(m_group, parseGroup);
}

std::optional<std::string> CAccountDb::passwordHash(const CPasswdEntry& user) {
    // Any field other than "x", including an empty or "!" one, is returned as is, without reading
    // etc/shadow.
    if (user.password != "x") return user.password;
    return shadowHash(user.name);
}

std::optional<std::string> CAccountDb::shadowHash(const std::string& name) {
    const std::string* text = m_shadow.get();
    if (!text) return std::nullopt;
    // Walked in place: only the one hash asked for is copied out of etc/shadow.
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // With no final newline the last line is the whole rest; otherwise the newline itself is
        // skipped.
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        if (!isEntryLine(line)) continue;
        auto colon = line.find(':');
        // The name is compared up to the first colon, so "al" does not match an "alice" entry.
        if (colon == std::string_view::npos || line.substr(0, colon) != name) continue;
        line.remove_prefix(colon + 1);
        // The hash is the second field, up to the next colon or the end of the line: "bob:H:19000"
        // gives "H".
        return std::string(line.substr(0, line.find(':')));
    }
    return std::nullopt;
}

std::vector<std::string> CAccountDb::loginDefsSettings(const std::string& key) {
    std::vector<std::string> values;
    const std::string* text = m_loginDefs.get();
    if (!text) return values;
    for (const auto& raw : splitLines(*text)) {
        std::string_view line = raw;
        auto start = line.find_first_not_of(" \t");
        // Blank lines and comments, including indented ones, carry no setting.
        if (start == std::string_view::npos || line[start] == '#') continue;
        line.remove_prefix(start);
        auto end = line.find_first_of(" \t");
        // A key must be followed by a blank, so a line holding only "KEY" gives nothing; "
        // PASS_MIN_LEN  8  " gives "8".
        if (end == std::string_view::npos || line.substr(0, end) != key) continue;
        line.remove_prefix(end);
        // min stops npos from over-trimming when only blanks follow the key; the value is then
        // empty.
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        line = line.substr(0, line.find_last_not_of(" \t") + 1);
        values.emplace_back(line);
    }
    return values;
}

std::optional<int> CAccountDb::loginDefsNumber(const std::string& key) {
    std::optional<int> value;
    // Like shadow-utils, the last setting wins.
    for (const auto& setting : loginDefsSettings(key)) {
        // The value is cut at the first blank, quote or '#', so "8 # min" reads as "8".
        std::string_view v = std::string_view(setting).substr(0, setting.find_first_of(" \t\"#"));
        int n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // A last setting that is not a number resets the result: "5" then "abc" gives nullopt.
        value = (ec == std::errc() && p == v.data() + v.size()) ? std::optional<int>(n) : std::nullopt;
    }
    return value;
}

bool setShadowHashText(std::string& text, const std::string& user, const std::string& hash) {
    return editUserText(text, user, [&](const std::string&, std::vector<std::string>& f) {
        // At least the name, hash and date fields must be present.
        if (f.size() < 3) return false;
        f[1] = hash;
        // Days since the epoch, by whole-day division: 1700000000 seconds gives 19675.
        f[2] = std::to_string(std::time(nullptr) / 86400);
        return true;
    });
}

bool setPasswdFieldText(std::string& text, const std::string& user, size_t index, const std::string& value) {
    return editUserText(text, user, [&](const std::string& line, std::vector<std::string>& f) {
        // Only lines that parse as full passwd entries are edited; that guarantees seven fields,
        // so INDEX 0 to 6 is in range.
        if (!parsePasswd(line)) return false;
        f[index] = value;
        return true;
    });
}

void CAccountDb::setShadowHash(const std::string& user, const std::string& hash) {
    // The file is read from disk under the lock, not from the snapshot, so the edit starts from
    // its current content.
    CEtcFileLock lock(m_shadow.path());
    std::string text = readFile(m_shadow.path());
    if (!setShadowHashText(text, user, hash)) throwNotFound("No entry for user " + user + " in " + m_shadow.path());
    replaceFile(m_shadow.path(), text, 0640);
    lock.release();
}

void CAccountDb::setPrimaryGroup(const std::string& user, gid_t gid) {
    CEtcFileLock lock(m_passwd.path());
    std::string text = readFile(m_passwd.path());
    if (!setPasswdFieldText(text, user, 3, std::to_string(gid)))
        throwNotFound("No entry for user " + user + " in " + m_passwd.path());
    replaceFile(m_passwd.path(), text, 0644);
    lock.release();
}

void CAccountDb::setGroupMember(const std::string& group, const std::string& user, bool member) {
    // shadow-utils' order: group, then gshadow.
    CEtcFileLock lockGroup(m_group.path());
    CEtcFileLock lockGshadow(m_gshadowPath);
    std::string text = readFile(m_group.path());
    // With no gshadow file, only etc/group is edited.
    const std::optional<std::string> gshadowBefore = readFileIfExists(m_gshadowPath);
    // Unedited copies are kept for the rollback below.
    const std::string groupBefore = text;
    const MemberEdit edit = editMemberText(text, group, 3, user, member);
    if (edit == MemberEdit::NO_ENTRY) throwNotFound("No entry for group " + group + " in " + m_group.path());
    try {
        // An unchanged etc/group is not rewritten, but gshadow is still checked because its list
        // can differ.
        if (edit == MemberEdit::CHANGED) replaceFile(m_group.path(), text, 0644);
        if (auto shadow = gshadowBefore; shadow && editMemberText(*shadow, group, 3, user, member) == MemberEdit::CHANGED)
            replaceFile(m_gshadowPath, *shadow, 0640);
    } catch (const ESyException&) {
        // A member in one file and not in the other: both back as they were (a file can
        // fail after its rename, when its directory is flushed).
        try {
            // Both files are restored, even one that was not yet written.
            replaceFile(m_group.path(), groupBefore, 0644);
            if (gshadowBefore) replaceFile(m_gshadowPath, *gshadowBefore, 0640);
        } catch (const ESyException&) {
            // the failure to report is the one above
        }
        // The first failure is the one reported.
        throw;
    }
    // Locks are released in the reverse of the order they were taken.
    lockGshadow.release();
    lockGroup.release();
}

}  // namespace syslib::acct
