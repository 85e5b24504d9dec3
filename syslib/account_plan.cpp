// The account files as planned changes would leave them, for a preview: the texts are
// edited in memory and never written.
#include "syslib/account_plan.h"

#include <algorithm>
#include <ctime>

#include "syslib/account_db.h"
#include "syslib/etcfile.h"

using quillon::toUtf8;

namespace syslib::acct {
namespace {

// Each value indexes both kFileNames and m_files; FILES is their count, four.
enum eFile { PASSWD, GROUP, SHADOW, GSHADOW, FILES };
const char* const kFileNames[FILES] = {"etc/passwd", "etc/group", "etc/shadow", "etc/gshadow"};

// Stands for a hash that would be set; shown as "*...(new)", never written anywhere.
const std::string kNewHash = std::string("\x01new", 4);

// Password fields that hold no secret.
bool isPlainPasswordField(const std::string& f) { return f.empty() || f == "x" || f == "*" || f == "!" || f == "!!"; }

// Case-insensitive match of the whole value, so "YES" and "Yes" count; surrounding spaces are not
// trimmed, so " yes" does not.
bool isYes(const std::string& v) {
    std::string t = v;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(tolower(c)); });
    return t == "yes";
}

class CAccountFilesPlan final : public CIaCounted<ISyAccountFilesPlan> {
public:
    // Each account file is read once here; a missing one reads as empty text with exists false.
    // Later edits work on now and leave before as it was read.
    explicit CAccountFilesPlan(const std::string& root) : m_db(root) {
        for (int i = 0; i < FILES; ++i) {
            File& f = m_files[i];
            f.path = rootPath(root, kFileNames[i]);
            auto text = readFileIfExists(f.path);
            f.exists = text.has_value();
            f.before = f.now = text.value_or(std::string());
        }
        // Lines of etc/default/useradd are taken as KEY=VALUE pairs in file order. The find runs
        // first, so an empty line never reaches line[0], and lines starting with # are skipped.
        if (auto defaults = readFileIfExists(rootPath(root, "etc/default/useradd")))
            for (const auto& line : splitLines(*defaults))
                if (auto eq = line.find('='); eq != std::string::npos && line[0] != '#')
                    m_useraddDefaults.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }

    void createUser(const CSyNewUser& user) override {
        const std::string name = toUtf8(user.name);
        // Without an explicit id, the UID is one past the highest in UID_MIN..UID_MAX among the
        // current passwd entries.
        const std::string uid = user.id.empty() ? std::to_string(nextId(PASSWD, "UID_MIN", "UID_MAX")) : toUtf8(user.id);
        std::string gid;
        if (!user.primaryGroup.empty()) {
            // The named group's GID is read from field 2 of its group entry; an unknown group
            // leaves the GID empty.
            gid = field(GROUP, toUtf8(user.primaryGroup), 2);
        } else if (isYes(loginDefs("USERGROUPS_ENAB"))) {
            // useradd's own group of the user: the UID as GID when that is free.
            gid = entryById(GROUP, uid) ? std::to_string(nextId(GROUP, "GID_MIN", "GID_MAX")) : uid;
            // Example: uid 1001 with no group holding GID 1001 gives a group of the user's name
            // with GID 1001; if GID 1001 is taken, the next free GID in GID_MIN..GID_MAX is used
            // instead.
            createGroup(user.name, quillon::fromUtf8(gid));
        } else {
            // With neither a named group nor USERGROUPS_ENAB, the GROUP default is used, or 100
            // when the file does not set it.
            gid = useraddDefault("GROUP", "100");
        }
        // Example: HOME unset and the name alice give /home/alice.
        const std::string home = user.home.empty() ? useraddDefault("HOME", "/home") + "/" + name : toUtf8(user.home);
        // Without the root's etc/default/useradd the tool takes its built-in defaults.
        const std::string shell = user.shell.empty() ? useraddDefault("SHELL", "/bin/bash") : toUtf8(user.shell);
        append(PASSWD, name + ":x:" + uid + ":" + gid + ":" + toUtf8(user.description) + ":" + home + ":" + shell);
        // The shadow entry starts locked with "!" and a last-change day counted from the epoch,
        // e.g. 1700000000 seconds gives day 19675; login.defs keys that are unset leave their
        // fields empty.
        append(SHADOW, name + ":!:" + std::to_string(std::time(nullptr) / 86400) + ":" + loginDefs("PASS_MIN_DAYS") + ":" +
                           loginDefs("PASS_MAX_DAYS") + ":" + loginDefs("PASS_WARN_AGE") + ":::");
        // Empty group names are skipped; each other group gets the user in both group and gshadow.
        for (const auto& g : user.groups)
            if (!g.empty()) setMember(g, user.name, true);
        // Only the fact that a password is set reaches the plan: the shadow field gets the
        // kNewHash marker, never the password.
        if (!user.password.empty()) setPassword(user.name);
    }

    // With no id, the GID comes from nextId over the current group text, which already holds any
    // group appended earlier in this plan.
    void createGroup(const iastring& name, const iastring& id) override {
        const std::string gid = id.empty() ? std::to_string(nextId(GROUP, "GID_MIN", "GID_MAX")) : toUtf8(id);
        append(GROUP, toUtf8(name) + ":x:" + gid + ":");
        // The gshadow entry is added only when that file existed when the plan was made.
        if (m_files[GSHADOW].exists) append(GSHADOW, toUtf8(name) + ":!::");
    }

    void setField(const iastring& user, eField which, const iastring& value) override {
        // The enum value of which is passed on as the passwd field index.
        setPasswdFieldText(m_files[PASSWD].now, toUtf8(user), size_t(which), toUtf8(value));
    }

    void setPrimaryGroup(const iastring& user, const iastring& group) override {
        // Field 3 of passwd gets the group's GID from field 2 of its group entry, or empty text
        // when the group is unknown.
        setPasswdFieldText(m_files[PASSWD].now, toUtf8(user), 3, field(GROUP, toUtf8(group), 2));
    }

    void setMember(const iastring& group, const iastring& user, bool member) override {
        // Both group and gshadow keep their members in field 3, so one loop edits both files.
        for (eFile f : {GROUP, GSHADOW}) editMemberText(m_files[f].now, toUtf8(group), 3, toUtf8(user), member);
    }

    void setPassword(const iastring& user) override { setShadowHashText(m_files[SHADOW].now, toUtf8(user), kNewHash); }

    void remove(const iastring& account, eSyAccountType type) override {
        const std::string name = toUtf8(account);
        if (type == SY_ACCOUNT_GROUP) {
            drop(GROUP, name);
            drop(GSHADOW, name);
            return;
        }
        // userdel: the entries, the memberships, and the user's own group when no one else is in it.
        const std::string gid = field(PASSWD, name, 3);
        drop(PASSWD, name);
        drop(SHADOW, name);
        // The user is removed from the member list of every group, and from both field 2 and field
        // 3 of every gshadow entry.
        for (const auto& g : entries(GROUP)) editMemberText(m_files[GROUP].now, g[0], 3, name, false);
        for (const auto& g : entries(GSHADOW)) {
            editMemberText(m_files[GSHADOW].now, g[0], 2, name, false);
            editMemberText(m_files[GSHADOW].now, g[0], 3, name, false);
        }
        // The group named like the user is dropped only when its GID equals the user's former GID
        // and its member field is empty, e.g. alice:x:1001: for alice with GID 1001.
        if (isYes(loginDefs("USERGROUPS_ENAB")))
            if (auto own = entry(GROUP, name); own && own->size() > 3 && (*own)[2] == gid && (*own)[3].empty()) {
                drop(GROUP, name);
                drop(GSHADOW, name);
            }
    }

    // Only files whose text changed are listed, each as before and after, with hashes masked
    // against the text as read.
    std::vector<CSyFileEdit> edits() const override {
        std::vector<CSyFileEdit> out;
        for (int i = 0; i < FILES; ++i) {
            const File& f = m_files[i];
            if (f.before != f.now) out.push_back({f.path, masked(f.before, f.before), masked(f.now, f.before)});
        }
        return out;
    }

private:
    // before is the text as read, now the text after the planned edits; edits() compares the two.
    struct File {
        std::string path;
        bool exists = false;
        std::string before, now;
    };

    // Parsed afresh from now on each call, so lookups see every edit made so far in this plan.
    std::vector<std::vector<std::string>> entries(eFile file) const {
        std::vector<std::vector<std::string>> out;
        for (const auto& line : splitLines(m_files[file].now))
            if (isEntryText(line)) out.push_back(splitFields(line));
        return out;
    }
    // Returns the first entry whose field 0 is the name.
    std::optional<std::vector<std::string>> entry(eFile file, const std::string& name) const {
        for (auto& e : entries(file))
            if (e[0] == name) return e;
        return std::nullopt;
    }
    // Field 2 holds the id in both passwd and group.
    bool entryById(eFile file, const std::string& id) const {
        for (auto& e : entries(file))
            if (e.size() > 2 && e[2] == id) return true;
        return false;
    }
    // Empty when the entry is missing or has too few fields.
    std::string field(eFile file, const std::string& name, size_t index) const {
        auto e = entry(file, name);
        return e && e->size() > index ? (*e)[index] : std::string();
    }

    // As useradd and groupadd choose: one past the highest id in use in the range.
    unsigned nextId(eFile file, const char* minKey, const char* maxKey) {
        // Unset keys fall back to 1000 and 60000. Example: ids 1000 and 1005 in use, with 65534
        // outside the range, give 1006; no id in the range gives low.
        const unsigned low = unsigned(m_db.loginDefsNumber(minKey).value_or(1000));
        const unsigned high = unsigned(m_db.loginDefsNumber(maxKey).value_or(60000));
        unsigned next = low;
        for (auto& e : entries(file))
            if (auto id = e.size() > 2 ? parseId(e[2]) : std::nullopt; id && *id >= low && *id <= high) next = std::max(next, *id + 1);
        return next;
    }

    // The last value given for the key, or empty when it is unset.
    std::string loginDefs(const char* key) {
        auto values = m_db.loginDefsSettings(key);
        return values.empty() ? std::string() : values.back();
    }
    std::string useraddDefault(const std::string& key, const std::string& fallback) const {
        // Searched from the back, so a key set twice takes its last value.
        for (auto it = m_useraddDefaults.rbegin(); it != m_useraddDefaults.rend(); ++it)
            if (it->first == key) return it->second;
        return fallback;
    }

    void append(eFile file, const std::string& line) {
        std::string& text = m_files[file].now;
        // A text without a final newline gets one first, so the new entry starts on its own line.
        if (!text.empty() && text.back() != '\n') text += '\n';
        text += line + '\n';
    }
    // Removes every entry with that name, duplicates included, and keeps all other lines,
    // including those isEntryText rejects.
    void drop(eFile file, const std::string& name) {
        std::vector<std::string> kept;
        for (auto& line : splitLines(m_files[file].now))
            if (!isEntryText(line) || splitFields(line)[0] != name) kept.push_back(std::move(line));
        std::string text = joinLines(kept);
        if (text != m_files[file].now) m_files[file].now = std::move(text);
    }

    // TEXT with its password fields hidden; one that differs from the same entry's in BEFORE
    // is marked as new.
    static std::string masked(const std::string& text, const std::string& before) {
        // Maps each name in BEFORE to its password field; a name repeated there matches on its
        // first entry.
        std::vector<std::pair<std::string, std::string>> old;
        for (const auto& line : splitLines(before))
            if (isEntryText(line)) {
                auto f = splitFields(line);
                if (f.size() > 1) old.emplace_back(f[0], f[1]);
            }
        auto lines = splitLines(text);
        for (auto& line : lines) {
            if (!isEntryText(line)) continue;
            auto f = splitFields(line);
            // Empty, x, *, ! and !! fields stay visible; any other field is hidden.
            if (f.size() < 2 || isPlainPasswordField(f[1])) continue;
            auto was = std::find_if(old.begin(), old.end(), [&](const auto& o) { return o.first == f[0]; });
            // Example: bob's hash differs from the one in BEFORE, giving *...(new). An entry with
            // no counterpart in BEFORE shows *... unless it holds kNewHash.
            f[1] = f[1] == kNewHash || (was != old.end() && was->second != f[1]) ? "*...(new)" : "*...";
            line = joinFields(f);
        }
        std::string out = joinLines(lines);
        if (!text.empty() && text.back() != '\n') out.pop_back();
        return out;
    }

    CAccountDb m_db;
    File m_files[FILES];
    std::vector<std::pair<std::string, std::string>> m_useraddDefaults;
};

}  // namespace

// Returns a counted reference; the account files are read once, when the plan is made.
CIaRef<ISyAccountFilesPlan> makeAccountFilesPlan(const std::string& root) {
    return CIaRef<ISyAccountFilesPlan>(new CAccountFilesPlan(root));
}

}  // namespace syslib::acct
