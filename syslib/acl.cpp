// ACLs: an owner, a group, access entries and a directory's default entries, read and
// written with libacl. Accounts are resolved through the system root's passwd and group.
#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <algorithm>

#include "syslib/etcaccounts.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

using Tag = CSyACLEntry::Tag;

struct Entry {
    Tag tag;
    unsigned id;  // uid / gid of named entries
    unsigned rights;
    bool operator==(const Entry&) const = default;
};

struct Acl {
    std::vector<Entry> access;    // OWNER, OWNING_GROUP, OTHER always present
    std::vector<Entry> defaults;  // empty: no default ACL
};

// One change made to an ACL since it was read or made. A recursive write applies the
// changes, not the whole list, to every node below, on top of the node's own entries.
struct Change {
    enum Op { GRANT, WITHDRAW, SET } op;
    Tag tag;  // USER and GROUP name an account by id, whoever owns the node
    unsigned id;
    unsigned rights;
    bool isDefault;  // a change of a directory's default entries only
    bool keepsMask = false;  // made with a mask of its own: the list's mask is not computed anew
};

std::vector<Entry> baseEntries(unsigned owner, unsigned group, unsigned other) {
    return {{Tag::OWNER, 0, owner}, {Tag::OWNING_GROUP, 0, group}, {Tag::OTHER, 0, other}};
}

Entry* findEntry(std::vector<Entry>& list, Tag tag, unsigned id) {
    for (auto& e : list)
        if (e.tag == tag && (e.id == id || (tag != Tag::USER && tag != Tag::GROUP))) return &e;
    return nullptr;
}

unsigned parseRights(const std::string& text, bool* makeOwner, bool allowDash) {
    unsigned r = 0;
    for (char c : text) {
        switch (c) {
            case 'r': r |= SY_RIGHT_READ; break;
            case 'w': r |= SY_RIGHT_WRITE; break;
            case 'x': r |= SY_RIGHT_EXECUTE; break;
            case 'o':
                if (makeOwner) {
                    *makeOwner = true;
                    break;
                }
                [[fallthrough]];
            case '-':
                if (allowDash && c == '-') break;
                [[fallthrough]];
            default:
                throwInvalid(std::string("unknown right '") + c + "' in \"" + text + "\" (known: r, w, x" +
                             (makeOwner ? ", o" : "") + ")");
        }
    }
    return r;
}

std::string rightsText(unsigned r) {
    return std::string(r & SY_RIGHT_READ ? "r" : "-") + (r & SY_RIGHT_WRITE ? "w" : "-") + (r & SY_RIGHT_EXECUTE ? "x" : "-");
}

// The mask an ACL was read or given with is kept, so that what a named entry may is read
// and written as it is (a user entry rwx under a mask r-- may read, and stays so). A change
// of the group class without a mask of its own drops it, and it is computed anew from the
// entries, as setfacl does.
bool inGroupClass(Tag t) { return t == Tag::USER || t == Tag::GROUP || t == Tag::OWNING_GROUP; }

bool hasMask(const std::vector<Entry>& list) {
    return std::any_of(list.begin(), list.end(), [](const Entry& e) { return e.tag == Tag::MASK; });
}

void dropMask(std::vector<Entry>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const Entry& e) { return e.tag == Tag::MASK; }), list.end());
}

// Order of libacl's text form: owner, users, owning group, groups, mask, other.
int rank(Tag t) {
    switch (t) {
        case Tag::OWNER: return 0;
        case Tag::USER: return 1;
        case Tag::OWNING_GROUP: return 2;
        case Tag::GROUP: return 3;
        case Tag::MASK: return 4;
        default: return 5;
    }
}

void sortEntries(std::vector<Entry>& list);

// The changes on top of `list`. `owner`/`group`: the node's, whose named entries are its
// owner's entries (an access list); null for a default list, where the owner entry means
// whoever creates a file. Without `execute` a change grants no x, as setfacl's capital X:
// files that nobody may execute stay so.
void applyChanges(std::vector<Entry>& list, const std::vector<Change>& changes, bool defaults, const uid_t* owner,
                  const gid_t* group, bool execute) {
    for (const auto& c : changes) {
        if (c.isDefault && !defaults) continue;
        Tag tag = c.tag;
        if (owner && tag == Tag::USER && c.id == *owner) tag = Tag::OWNER;
        if (group && tag == Tag::GROUP && c.id == *group) tag = Tag::OWNING_GROUP;
        const bool named = tag == Tag::USER || tag == Tag::GROUP;
        if (inGroupClass(tag) && !c.keepsMask) dropMask(list);
        const unsigned r = execute ? c.rights : c.rights & ~unsigned(SY_RIGHT_EXECUTE);
        Entry* e = findEntry(list, tag, c.id);
        if (c.op == Change::WITHDRAW) {
            if (!e) continue;
            e->rights &= ~c.rights;
            if (named && e->rights == 0)
                list.erase(std::remove_if(list.begin(), list.end(), [&](const Entry& x) { return x.tag == tag && x.id == c.id; }),
                           list.end());
            continue;
        }
        if (!e) {
            if (c.op == Change::GRANT && r == 0) continue;  // "o" alone: no entry of its own
            list.push_back({tag, named ? c.id : 0, 0});
            e = &list.back();
        }
        e->rights = c.op == Change::SET ? r : e->rights | r;
    }
    sortEntries(list);
}

void sortEntries(std::vector<Entry>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
        return rank(a.tag) != rank(b.tag) ? rank(a.tag) < rank(b.tag) : a.id < b.id;
    });
}

unsigned maskOf(const std::vector<Entry>& list) {
    unsigned m = 0;
    for (const auto& e : list)
        if (e.tag == Tag::USER || e.tag == Tag::GROUP || e.tag == Tag::OWNING_GROUP) m |= e.rights;
    return m;
}

bool hasNamed(const std::vector<Entry>& list) {
    return std::any_of(list.begin(), list.end(), [](const Entry& e) { return e.tag == Tag::USER || e.tag == Tag::GROUP; });
}

class CSyACL final : public CIaCounted<ISyACL> {
public:
    CSyACL(ContextPtr ctx, Acl acl) : m_ctx(std::move(ctx)), m_acl(std::move(acl)) {}

    iastring getOwner() const override { return m_hasOwner ? u16(userNameOf(m_ctx->root, m_owner)) : iastring(); }
    void setOwner(const iastring& user) override {
        m_owner = resolveUser(u8(user));
        m_hasOwner = true;
    }
    iastring getGroup() const override { return m_hasGroup ? u16(groupNameOf(m_ctx->root, m_group)) : iastring(); }
    void setGroup(const iastring& group) override {
        m_group = resolveGroup(u8(group));
        m_hasGroup = true;
    }

    std::vector<CSyACLEntry> entries() const override {
        std::vector<CSyACLEntry> out;
        auto add = [&](const std::vector<Entry>& list, bool def) {
            for (const auto& e : list) {
                CSyACLEntry x;
                x.tag = e.tag;
                x.rights = e.rights;
                x.isDefault = def;
                if (e.tag == Tag::USER) x.account = u16(userNameOf(m_ctx->root, e.id));
                if (e.tag == Tag::GROUP) x.account = u16(groupNameOf(m_ctx->root, e.id));
                out.push_back(std::move(x));
            }
        };
        add(m_acl.access, false);
        add(m_acl.defaults, true);
        return out;
    }
    void setEntries(const std::vector<CSyACLEntry>& list) override {
        Acl acl;
        acl.access = baseEntries(0, 0, 0);
        for (const auto& x : list) {
            auto& target = x.isDefault ? acl.defaults : acl.access;
            if (x.isDefault && target.empty()) target = baseEntries(0, 0, 0);
            unsigned id = x.tag == Tag::USER ? resolveUser(u8(x.account)) : x.tag == Tag::GROUP ? resolveGroup(u8(x.account)) : 0;
            if (Entry* e = findEntry(target, x.tag, id))
                e->rights = x.rights & 7;
            else
                target.push_back({x.tag, id, x.rights & 7});
        }
        sortEntries(acl.access);
        sortEntries(acl.defaults);
        // The whole list is the change: each entry is set as it stands.
        m_changes.clear();
        auto record = [&](const std::vector<Entry>& l, bool def) {
            for (const auto& e : l) m_changes.push_back({Change::SET, e.tag, e.id, e.rights, def, hasMask(l)});
        };
        record(acl.access, false);
        record(acl.defaults, true);
        m_acl = std::move(acl);
    }

    void grant(const iastring& account, eSyAccountType type, const iastring& rights) override {
        bool makeOwner = false;
        unsigned r = parseRights(u8(rights), &makeOwner, false);
        auto [tag, id] = resolve(u8(account), type);
        if (makeOwner) {
            if (tag == Tag::USER) {
                m_owner = id;
                m_hasOwner = true;
            } else {
                m_group = id;
                m_hasGroup = true;
            }
        }
        entryFor(tag, id).rights |= r;
        dropMask(m_acl.access);
        sortEntries(m_acl.access);
        m_changes.push_back({Change::GRANT, tag, id, r, false});
    }
    void withdraw(const iastring& account, eSyAccountType type, const iastring& rights) override {
        bool ignored = false;
        unsigned r = parseRights(u8(rights), &ignored, false);
        auto [tag, id] = resolve(u8(account), type);
        Entry& e = entryFor(tag, id);
        e.rights &= ~r;
        dropMask(m_acl.access);
        if ((e.tag == Tag::USER || e.tag == Tag::GROUP) && e.rights == 0) {
            auto& l = m_acl.access;
            l.erase(std::remove_if(l.begin(), l.end(), [tag = tag, id = id](const Entry& x) { return x.tag == tag && x.id == id; }), l.end());
        }
        m_changes.push_back({Change::WITHDRAW, tag, id, r, false});
    }

    iastring toString(FSACL::eACLType type) const override {
        checkType(type);
        std::string out;
        bool longForm = type == FSACL::FILESYSTEM;
        if (longForm) {
            if (m_hasOwner) out += "# owner: " + userNameOf(m_ctx->root, m_owner) + "\n";
            if (m_hasGroup) out += "# group: " + groupNameOf(m_ctx->root, m_group) + "\n";
        }
        auto add = [&](const std::vector<Entry>& list, bool def) {
            std::vector<Entry> l = list;
            if (hasNamed(l) && !hasMask(l)) l.push_back({Tag::MASK, 0, maskOf(l)});
            sortEntries(l);
            for (const auto& e : l) {
                std::string line = def ? (longForm ? "default:" : "d:") : "";
                switch (e.tag) {
                    case Tag::OWNER: line += longForm ? "user::" : "u::"; break;
                    case Tag::USER: line += (longForm ? "user:" : "u:") + userNameOf(m_ctx->root, e.id) + ":"; break;
                    case Tag::OWNING_GROUP: line += longForm ? "group::" : "g::"; break;
                    case Tag::GROUP: line += (longForm ? "group:" : "g:") + groupNameOf(m_ctx->root, e.id) + ":"; break;
                    case Tag::MASK: line += longForm ? "mask::" : "m::"; break;
                    case Tag::OTHER: line += longForm ? "other::" : "o::"; break;
                }
                line += rightsText(e.rights);
                if (!out.empty() && !longForm) out += ",";
                out += line;
                if (longForm) out += "\n";
            }
        };
        add(m_acl.access, false);
        add(m_acl.defaults, true);
        return u16(out);
    }

    void modifyRights(FSACL::eACLType type, const iastring& text) override {
        checkType(type);
        Acl work = m_acl;
        std::vector<Change> changes;
        std::string s = u8(text);
        std::size_t start = 0;
        while (start <= s.size()) {
            std::size_t end = s.find_first_of(",\n", start);
            if (end == std::string::npos) end = s.size();
            std::string item = s.substr(start, end - start);
            start = end + 1;
            item.erase(0, item.find_first_not_of(" \t\r"));
            item.erase(item.find_last_not_of(" \t\r") + 1);
            if (item.empty() || item[0] == '#') continue;
            applyItem(work, item, changes);
        }
        // As setfacl -m: a mask given in the text stands; otherwise a change of the group
        // class computes the list's mask anew.
        for (bool def : {false, true}) {
            const auto of = [def](const Change& c) { return c.isDefault == def; };
            const bool given = std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return of(c) && c.tag == Tag::MASK; });
            const bool touched = std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return of(c) && inGroupClass(c.tag); });
            if (touched && !given) dropMask(def ? work.defaults : work.access);
            for (Change& c : changes)
                if (of(c)) c.keepsMask = given;
        }
        sortEntries(work.access);
        sortEntries(work.defaults);
        m_acl = std::move(work);
        m_changes.insert(m_changes.end(), changes.begin(), changes.end());
    }

    CIaRef<ISyACL> clone() const override { return CIaRef<ISyACL>(new CSyACL(*this)); }

    CSyACL(const CSyACL& o)
        : CIaCounted<ISyACL>(), m_ctx(o.m_ctx), m_acl(o.m_acl), m_changes(o.m_changes), m_hasOwner(o.m_hasOwner),
          m_owner(o.m_owner), m_hasGroup(o.m_hasGroup), m_group(o.m_group) {}

    void setOwnerId(uid_t u) { m_hasOwner = true, m_owner = u; }
    void setGroupId(gid_t g) { m_hasGroup = true, m_group = g; }
    const Acl& data() const { return m_acl; }
    const std::vector<Change>& changes() const { return m_changes; }
    bool hasOwner() const { return m_hasOwner; }
    bool hasGroup() const { return m_hasGroup; }
    uid_t owner() const { return m_owner; }
    gid_t group() const { return m_group; }

private:
    static void checkType(FSACL::eACLType type) {
        if (type == FSACL::COMPATIBLE_FILE || type == FSACL::FILESYSTEM) return;
        throw ESyException(ESyException::NOT_SUPPORTED, EOPNOTSUPP,
                           u"ACL type " + u16(std::to_string(int(type))) + u" (registry keys, services) has no meaning here");
    }

    uid_t resolveUser(const std::string& name) const {
        uid_t u = 0;
        if (!lookupUserId(m_ctx->root, name, u)) throwNotFound("no user '" + name + "' in " + m_ctx->underRoot("etc/passwd"));
        return u;
    }
    gid_t resolveGroup(const std::string& name) const {
        gid_t g = 0;
        if (!lookupGroupId(m_ctx->root, name, g)) throwNotFound("no group '" + name + "' in " + m_ctx->underRoot("etc/group"));
        return g;
    }
    std::pair<Tag, unsigned> resolve(const std::string& name, eSyAccountType type) const {
        if (type == SY_ACCOUNT_USER) return {Tag::USER, resolveUser(name)};
        if (type == SY_ACCOUNT_GROUP) return {Tag::GROUP, resolveGroup(name)};
        uid_t u = 0;
        gid_t g = 0;
        if (lookupUserId(m_ctx->root, name, u)) return {Tag::USER, u};
        if (lookupGroupId(m_ctx->root, name, g)) return {Tag::GROUP, g};
        throwNotFound("no user or group '" + name + "' under " + m_ctx->root);
    }
    // The owner's rights live in the owner entry, the owning group's in its entry.
    Entry& entryFor(Tag tag, unsigned id) {
        if (tag == Tag::USER && m_hasOwner && id == m_owner) tag = Tag::OWNER;
        if (tag == Tag::GROUP && m_hasGroup && id == m_group) tag = Tag::OWNING_GROUP;
        if (Entry* e = findEntry(m_acl.access, tag, id)) return *e;
        m_acl.access.push_back({tag, id, 0});
        return m_acl.access.back();
    }

    void applyItem(Acl& work, const std::string& item, std::vector<Change>& changes) {
        std::vector<std::string> f;
        std::size_t p = 0;
        for (;;) {
            auto c = item.find(':', p);
            f.push_back(item.substr(p, c == std::string::npos ? std::string::npos : c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        bool def = false;
        if (!f.empty() && (f[0] == "d" || f[0] == "default")) {
            def = true;
            f.erase(f.begin());
        }
        auto bad = [&] { throwInvalid("bad ACL entry \"" + item + "\" (form: [d:]u|g|o|m:[name]:rwx)"); };
        if (f.size() == 2 && (f[0] == "o" || f[0] == "other" || f[0] == "m" || f[0] == "mask")) f.insert(f.begin() + 1, "");
        if (f.size() != 3) bad();
        const std::string& t = f[0];
        Tag tag;
        unsigned id = 0;
        if (t == "u" || t == "user") {
            tag = f[1].empty() ? Tag::OWNER : Tag::USER;
            if (!f[1].empty()) id = resolveUser(f[1]);
        } else if (t == "g" || t == "group") {
            tag = f[1].empty() ? Tag::OWNING_GROUP : Tag::GROUP;
            if (!f[1].empty()) id = resolveGroup(f[1]);
        } else if (t == "o" || t == "other") {
            tag = Tag::OTHER;
        } else if (t == "m" || t == "mask") {
            tag = Tag::MASK;
        } else {
            bad();
        }
        unsigned r = parseRights(f[2], nullptr, true);
        auto& list = def ? work.defaults : work.access;
        if (def && list.empty()) {
            // A new default ACL starts with the access ACL's base entries, as setfacl does.
            for (const auto& e : work.access)
                if (e.tag == Tag::OWNER || e.tag == Tag::OWNING_GROUP || e.tag == Tag::OTHER) list.push_back(e);
        }
        if (Entry* e = findEntry(list, tag, id))
            e->rights = r;
        else
            list.push_back({tag, id, r});
        changes.push_back({Change::SET, tag, id, r, def});
    }

    ContextPtr m_ctx;
    Acl m_acl;
    std::vector<Change> m_changes;
    bool m_hasOwner = false;
    uid_t m_owner = 0;
    bool m_hasGroup = false;
    gid_t m_group = 0;
};

// ---- libacl boundary

struct AclHandle {
    acl_t a = nullptr;
    ~AclHandle() {
        if (a) acl_free(a);
    }
};

std::vector<Entry> fromLibacl(acl_t a) {
    std::vector<Entry> out;
    acl_entry_t e;
    for (int r = acl_get_entry(a, ACL_FIRST_ENTRY, &e); r == 1; r = acl_get_entry(a, ACL_NEXT_ENTRY, &e)) {
        acl_tag_t t;
        acl_get_tag_type(e, &t);
        acl_permset_t ps;
        acl_get_permset(e, &ps);
        unsigned rights = 0;
        if (acl_get_perm(ps, ACL_READ) == 1) rights |= SY_RIGHT_READ;
        if (acl_get_perm(ps, ACL_WRITE) == 1) rights |= SY_RIGHT_WRITE;
        if (acl_get_perm(ps, ACL_EXECUTE) == 1) rights |= SY_RIGHT_EXECUTE;
        Entry x{Tag::OTHER, 0, rights};
        switch (t) {
            case ACL_USER_OBJ: x.tag = Tag::OWNER; break;
            case ACL_GROUP_OBJ: x.tag = Tag::OWNING_GROUP; break;
            case ACL_OTHER: x.tag = Tag::OTHER; break;
            case ACL_MASK: x.tag = Tag::MASK; break;
            case ACL_USER:
            case ACL_GROUP: {
                x.tag = t == ACL_USER ? Tag::USER : Tag::GROUP;
                void* q = acl_get_qualifier(e);
                x.id = t == ACL_USER ? unsigned(*static_cast<uid_t*>(q)) : unsigned(*static_cast<gid_t*>(q));
                acl_free(q);
                break;
            }
            default: continue;
        }
        out.push_back(x);
    }
    sortEntries(out);
    return out;
}

acl_t toLibacl(const std::vector<Entry>& list, const std::string& path) {
    acl_t a = acl_init(int(list.size()) + 1);
    if (!a) throwOsError("acl_init", path);
    for (const auto& x : list) {
        acl_entry_t e;
        if (acl_create_entry(&a, &e) != 0) {
            acl_free(a);
            throwOsError("acl_create_entry", path);
        }
        acl_tag_t t = x.tag == Tag::OWNER ? ACL_USER_OBJ : x.tag == Tag::USER ? ACL_USER : x.tag == Tag::OWNING_GROUP ? ACL_GROUP_OBJ
                    : x.tag == Tag::GROUP ? ACL_GROUP : x.tag == Tag::MASK ? ACL_MASK : ACL_OTHER;
        acl_set_tag_type(e, t);
        if (t == ACL_USER) {
            uid_t u = x.id;
            acl_set_qualifier(e, &u);
        } else if (t == ACL_GROUP) {
            gid_t g = x.id;
            acl_set_qualifier(e, &g);
        }
        acl_permset_t ps;
        acl_get_permset(e, &ps);
        acl_clear_perms(ps);
        if (x.rights & SY_RIGHT_READ) acl_add_perm(ps, ACL_READ);
        if (x.rights & SY_RIGHT_WRITE) acl_add_perm(ps, ACL_WRITE);
        if (x.rights & SY_RIGHT_EXECUTE) acl_add_perm(ps, ACL_EXECUTE);
        acl_set_permset(e, ps);
    }
    if (hasNamed(list) && !hasMask(list) && acl_calc_mask(&a) != 0) {
        acl_free(a);
        throwOsError("acl_calc_mask", path);
    }
    if (acl_valid(a) != 0) {
        acl_free(a);
        throwOsError("acl_valid", path, EINVAL);
    }
    return a;
}

void setAclOn(int fd, const std::string& path, acl_type_t type, const std::vector<Entry>& list) {
    std::string pp = procPath(fd);
    if (type == ACL_TYPE_DEFAULT && list.empty()) {
        if (sys::aclDeleteDefFile(pp.c_str()) != 0) throwOsError("acl_delete_def_file", path);
        return;
    }
    AclHandle a{toLibacl(list, path)};
    if (sys::aclSetFile(pp.c_str(), type, a.a) != 0) throwOsError("acl_set_file", path);
}

// Rights of a named entry for the node's own owner / group belong in the owner's entry.
std::vector<Entry> foldOwners(std::vector<Entry> list, uid_t owner, gid_t group) {
    for (auto it = list.begin(); it != list.end();) {
        Tag into = it->tag == Tag::USER && it->id == owner ? Tag::OWNER : it->tag == Tag::GROUP && it->id == group ? Tag::OWNING_GROUP : it->tag;
        if (into != it->tag) {
            findEntry(list, into, 0)->rights |= it->rights;
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    return list;
}

// The node's own lists: its access ACL (from the mode where the file system keeps none)
// and, for a directory, its default ACL.
Acl readLists(int fd, const std::string& path, const struct stat& st) {
    std::string pp = procPath(fd);
    Acl acl;
    AclHandle a{sys::aclGetFile(pp.c_str(), ACL_TYPE_ACCESS)};
    if (!a.a) {
        if (errno != ENOTSUP && errno != EOPNOTSUPP) throwOsError("acl_get_file", path);
        acl.access = baseEntries((st.st_mode >> 6) & 7, (st.st_mode >> 3) & 7, st.st_mode & 7);
    } else {
        acl.access = fromLibacl(a.a);
    }
    if (S_ISDIR(st.st_mode)) {
        AclHandle d{sys::aclGetFile(pp.c_str(), ACL_TYPE_DEFAULT)};
        if (d.a) acl.defaults = fromLibacl(d.a);
    }
    return acl;
}

// A directory's default list that matches its access list: the same entries, and the
// changed accounts by name, so that they reach new nodes whoever creates them.
std::vector<Entry> matchingDefaults(std::vector<Entry> base, const std::vector<Change>& changes) {
    applyChanges(base, changes, true, nullptr, nullptr, true);
    return base;
}

// Applies the changes to everything below a directory on top of each node's own lists,
// as setfacl -R -m does: physically, never through a link.
void applyBelow(int dirfd, const std::string& path, const std::vector<Change>& changes, unsigned inherit) {
    std::vector<std::string> names;
    for (auto& e : readDirectory(dirfd, path)) names.push_back(std::move(e.name));
    for (const auto& n : names) {
        std::string child = joinPath(path, n);
        Fd fd(sys::openat(dirfd, n.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT) continue;
            throwOsError("openat", child);
        }
        struct stat st {};
        if (sys::fstat(fd.get(), &st) != 0) throwOsError("fstat", child);
        const bool dir = S_ISDIR(st.st_mode);
        if (!dir && !(S_ISREG(st.st_mode) && (inherit & INHERITFILES))) continue;
        Acl own = readLists(fd.get(), child, st);
        std::vector<Entry> access = own.access;
        if (!dir || (inherit & INHERITDIRECTORIES)) {
            // Execute as setfacl's capital X: directories, and files someone may already run.
            applyChanges(access, changes, false, &st.st_uid, &st.st_gid, dir || (st.st_mode & 0111));
            if (access != own.access) setAclOn(fd.get(), child, ACL_TYPE_ACCESS, access);
        }
        if (!dir) continue;
        std::vector<Entry> defaults = matchingDefaults(own.defaults.empty() ? access : own.defaults, changes);
        if (defaults != own.defaults) setAclOn(fd.get(), child, ACL_TYPE_DEFAULT, defaults);
        Fd sub(sys::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) throwOsError("openat", child);
        applyBelow(sub.get(), child, changes, inherit);
    }
}

}  // namespace

std::string Context::underRoot(const std::string& rel) const { return root == "/" || root.empty() ? "/" + rel : root + "/" + rel; }

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

CIaRef<ISyACL> newAcl(const ContextPtr& ctx) {
    Acl acl;
    acl.access = baseEntries(0, 0, 0);
    return CIaRef<ISyACL>(new CSyACL(ctx, std::move(acl)));
}

CIaRef<ISyACL> readAcl(const ContextPtr& ctx, const std::string& path) {
    Fd fd(sys::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) throwOsError("open", path);
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0) throwOsError("fstat", path);
    auto* obj = new CSyACL(ctx, readLists(fd.get(), path, st));
    CIaRef<ISyACL> ref(obj);
    obj->setOwnerId(st.st_uid);
    obj->setGroupId(st.st_gid);
    return ref;
}

void writeAcl(const ContextPtr&, const std::string& path, const ISyACL& iacl, unsigned inherit) {
    const auto* acl = dynamic_cast<const CSyACL*>(&iacl);
    if (!acl) throwInvalid("setACL(" + path + "): not an ACL of this library");
    // Through an O_PATH descriptor: a link is never followed, and the node cannot be swapped.
    Fd fd(sys::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throwOsError("open", path);
    struct stat st {};
    if (sys::fstat(fd.get(), &st) != 0) throwOsError("fstat", path);
    if (S_ISLNK(st.st_mode)) throwOsError("acl_set_file", path + " (a link carries no ACL)", EOPNOTSUPP);
    uid_t owner = acl->hasOwner() ? acl->owner() : st.st_uid;
    gid_t group = acl->hasGroup() ? acl->group() : st.st_gid;
    if (owner != st.st_uid || group != st.st_gid) {
        if (sys::fchownat(fd.get(), "", owner, group, AT_EMPTY_PATH) != 0) throwOsError("chown", path);
    }
    Acl data = acl->data();
    data.access = foldOwners(data.access, owner, group);
    bool dir = S_ISDIR(st.st_mode);
    bool inheriting = dir && (inherit & (INHERITFILES | INHERITDIRECTORIES));
    // The directory gets the new ACL and a matching default ACL; the nodes below get the
    // changes only, so what they had of their own stays. A new owner is the directory's:
    // below, the account keeps its rights by name.
    if (inheriting) data.defaults = matchingDefaults(data.access, acl->changes());
    if (!(dir && (inherit & INHERITONLY))) setAclOn(fd.get(), path, ACL_TYPE_ACCESS, data.access);
    if (dir) setAclOn(fd.get(), path, ACL_TYPE_DEFAULT, data.defaults);
    if (inheriting) {
        Fd d(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!d) throwOsError("open", path);
        applyBelow(d.get(), path, acl->changes(), inherit);
    }
}

void copyAclFd(int srcFd, int dstFd, bool isDir, const std::string& srcPath, bool dstMayHaveAcl) {
    // The access ACL is stored only when it says more than the mode: asking for the
    // attribute's size is one call, where libacl's test reads the default ACL too.
    ssize_t len = sys::fgetxattr(srcFd, "system.posix_acl_access", nullptr, 0);
    if (len < 0) {
        if (errno == ENOTSUP || errno == EOPNOTSUPP) return;
        if (errno != ENODATA) throwOsError("fgetxattr", srcPath);
    }
    if (len > 0) {
        AclHandle a{sys::aclGetFd(srcFd)};
        if (!a.a) throwOsError("acl_get_fd", srcPath);
        if (sys::aclSetFd(dstFd, a.a) != 0) throwOsError("acl_set_fd", srcPath + " (copy)");
    } else if (dstMayHaveAcl && sys::fgetxattr(dstFd, "system.posix_acl_access", nullptr, 0) > 0) {
        // The destination inherited entries the source does not have: back to the mode.
        struct stat st {};
        if (sys::fstat(srcFd, &st) != 0) throwOsError("fstat", srcPath);
        AclHandle a{acl_from_mode(st.st_mode)};
        if (!a.a || sys::aclSetFd(dstFd, a.a) != 0) throwOsError("acl_set_fd", srcPath + " (copy)");
    }
    if (!isDir) return;
    std::string sp = procPath(srcFd), dp = procPath(dstFd);
    AclHandle d{sys::aclGetFile(sp.c_str(), ACL_TYPE_DEFAULT)};
    if (!d.a) return;
    if (acl_entries(d.a) > 0) {
        if (sys::aclSetFile(dp.c_str(), ACL_TYPE_DEFAULT, d.a) != 0) throwOsError("acl_set_file", srcPath + " (copy, default ACL)");
    } else {
        AclHandle dd{sys::aclGetFile(dp.c_str(), ACL_TYPE_DEFAULT)};
        if (dd.a && acl_entries(dd.a) > 0 && sys::aclDeleteDefFile(dp.c_str()) != 0) throwOsError("acl_delete_def_file", srcPath + " (copy)");
    }
}

}  // namespace syslib::fs
