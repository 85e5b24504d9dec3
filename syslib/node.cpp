// Node objects: the type-specific kinds, sizes, time stamps and children.
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>
#include <string>

#include "host/casefold.h"
#include "host/gui.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {

eNodeType nodeTypeOf(mode_t mode) {
    // Only the file-type bits of st_mode matter; a type missing from the list is NT_UNKNOWN.
    switch (mode & S_IFMT) {
        case S_IFDIR: return NT_DIRECTORY;
        case S_IFREG: return NT_FILE;
        case S_IFLNK: return NT_LINK;
        case S_IFCHR: return NT_CHARACTER;
        case S_IFBLK: return NT_BLOCK;
        case S_IFIFO: return NT_FIFO;
        case S_IFSOCK: return NT_SOCKET;
        default: return NT_UNKNOWN;
    }
}

// Every failure gives false, whatever its errno.
bool lstatNoThrow(const std::string& path, struct stat& st) { return sys::lstat(path.c_str(), &st) == 0; }

namespace {
// A directory entry's DT_* type; NT_UNKNOWN where the file system does not say.
eNodeType typeOfEntry(unsigned char type) {
    // DT_UNKNOWN and any other value fall to NT_UNKNOWN, which tells the caller to stat the entry.
    switch (type) {
        case DT_DIR: return NT_DIRECTORY;
        case DT_REG: return NT_FILE;
        case DT_LNK: return NT_LINK;
        case DT_CHR: return NT_CHARACTER;
        case DT_BLK: return NT_BLOCK;
        case DT_FIFO: return NT_FIFO;
        case DT_SOCK: return NT_SOCKET;
        default: return NT_UNKNOWN;
    }
}
}  // namespace

namespace {

class CSySize final : public CIaCounted<ISySize> {
public:
    explicit CSySize(std::uint64_t b) : m_b(b) {}
    std::uint64_t bytes() const override { return m_b; }
    // Binary units: 1536 bytes are 1.5 kilobytes.
    double kilobytes() const override { return double(m_b) / 1024.0; }
    double megabytes() const override { return double(m_b) / (1024.0 * 1024.0); }

private:
    std::uint64_t m_b;
};

class CSyTimeStamps final : public CIaCounted<ISyTimeStamps> {
public:
    // m_t holds creation, modification and access in that order and is indexed by int(w).
    CSyTimeStamps(std::int64_t c, std::int64_t m, std::int64_t a) : m_t{c, m, a} {}
    std::int64_t get(Which w) const override { return m_t[index(w)]; }
    // Changes only this object; the file is touched only when the object is passed to
    // setTimeStamps.
    void set(Which w, std::int64_t s) override { m_t[index(w)] = s; }
    iastring toText(Which w) const override {
        std::time_t t = static_cast<std::time_t>(get(w));
        struct tm tmv {};
        char buf[128];
        // The locale's "%c" form; an empty string when the time cannot be converted or the text
        // does not fit the 128-byte buffer.
        if (!::localtime_r(&t, &tmv) || std::strftime(buf, sizeof buf, "%c", &tmv) == 0) return {};
        return u16(buf);
    }

private:
    static int index(Which w) {
        // Values outside CREATION..ACCESS throw INVALID_ARGUMENT instead of reading past m_t.
        if (w < CREATION || w > ACCESS) throwInvalid("time stamp index " + std::to_string(int(w)));
        return int(w);
    }
    std::int64_t m_t[3];
};

// Physical walk below an open directory; sums the sizes of everything that is not a directory.
std::uint64_t treeSize(int dirfd, const std::string& path) {
    // Sums st_size, the apparent size, not allocated blocks; links are counted as themselves and
    // never followed.
    std::uint64_t total = 0;
    for (const auto& e : readDirectory(dirfd, path)) {
        struct stat st {};
        if (sys::fstatat(dirfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            throwOsError("fstatat", joinPath(path, e.name));
        }
        if (!S_ISDIR(st.st_mode)) {
            total += std::uint64_t(st.st_size);
            continue;
        }
        // Opened relative to the parent's descriptor with O_NOFOLLOW, so a directory replaced by a
        // link meanwhile fails to open instead of leading the walk elsewhere; one descriptor per
        // level stays open while the recursion descends.
        Fd sub(sys::openat(dirfd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) throwOsError("openat", joinPath(path, e.name));
        total += treeSize(sub.get(), joinPath(path, e.name));
    }
    return total;
}

template <class Interface>
class CSyNodeBase : public CIaCounted<Interface> {
public:
    // The type is fixed when the node is made and never checked again, even if the file changes
    // kind later.
    CSyNodeBase(ContextPtr ctx, std::string full, eNodeType type) : m_ctx(std::move(ctx)), m_full(std::move(full)), m_type(type) {}

    eNodeType getType() const override { return m_type; }
    iastring getName() const override { return u16(baseName(m_full)); }
    iastring getFullName() const override { return u16(m_full); }
    CIaRef<ISyPath> getPath() const override { return newPath(m_full); }
    // Only the extension from splitFileName is used; name and version are dropped.
    iastring getExtension() const override {
        iastring name, ext;
        long v = 0;
        newPath(m_full)->splitFileName(name, v, ext);
        return ext;
    }
    CIaRef<ISyNode> getParent() const override { return newNode(m_ctx, parentOf(m_full)); }
    // False for "/" itself, whose parent would also be "/".
    bool isInRootDirectory() const override { return m_full != "/" && parentOf(m_full) == "/"; }

    // lstat, so a link reports its own size, not its target's.
    CIaRef<ISySize> getSize() const override { return newSize(std::uint64_t(lstatOrThrow().st_size)); }
    CIaRef<ISyTimeStamps> getTimeStamps() const override {
        struct statx sx {};
        if (sys::statx(AT_FDCWD, m_full.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
            throwOsError("statx", m_full);
        // The birth time where the file system reports it (STATX_BTIME set in the mask), else
        // ctime, which is the last status change rather than the creation.
        std::int64_t created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        return CIaRef<ISyTimeStamps>(new CSyTimeStamps(created, sx.stx_mtime.tv_sec, sx.stx_atime.tv_sec));
    }
    void setTimeStamps(const ISyTimeStamps& t) override {
        // Whole seconds only; the creation stamp is ignored, since utimensat sets just access and
        // modification, and AT_SYMLINK_NOFOLLOW stamps a link itself.
        struct timespec ts[2] = {{t.get(ISyTimeStamps::ACCESS), 0}, {t.get(ISyTimeStamps::MODIFICATION), 0}};
        if (sys::utimensat(AT_FDCWD, m_full.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) throwOsError("utimensat", m_full);
    }
    CIaRef<ISyFSMount> getMount() const override { return mountOf(m_ctx, m_full); }

    long getVersion() const override { return highestVersion(m_full); }
    long saveVersion(bool copyACL) override { return fs::saveVersion(*m_ctx, m_full, copyACL); }
    long revertVersion() override {
        // Reverts to the highest saved version; zero means there is none, which is NOT_FOUND.
        long v = highestVersion(m_full);
        if (v == 0) throwNotFound("no saved version of " + m_full);
        return fs::revertToVersion(*m_ctx, m_full, v);
    }
    long revertToVersion(long version) override { return fs::revertToVersion(*m_ctx, m_full, version); }
    CSyVersionInfo getVersionInfo() const override { return versionInfoOrThrow(m_full); }

    bool copy(const ISyPath& target, unsigned mode, IGui* gui) override {
        return copyTree(*m_ctx, m_full, standardPath(target.osPath()), mode, gui);
    }
    CSyCopyPlan planCopy(const ISyPath& target, unsigned mode) const override {
        CSyCopyPlan plan;
        // Calls copyTree with no gui, true and a plan to fill; the plan is returned as filled.
        copyTree(*m_ctx, m_full, standardPath(target.osPath()), mode, nullptr, true, &plan);
        return plan;
    }
    void move(const ISyPath& target) override {
        std::string dst = standardPath(target.osPath());
        struct stat st {};
        // A non-directory moved onto an existing directory goes inside it under its own base name;
        // stat follows links, so a link to a directory counts as a directory here.
        if (m_type != NT_DIRECTORY && sys::stat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dst = joinPath(dst, baseName(m_full));
        moveNode(*m_ctx, m_full, dst);
        // The node takes its new path, so later calls act on the moved file.
        m_full = dst;
    }
    void remove(IGui* gui) override { removeTree(m_full, gui ? &gui->progress() : nullptr); }

    CIaRef<ISyACL> getACL() const override { return readAcl(m_ctx, m_full); }
    void setACL(const ISyACL& acl, unsigned inherit) override { writeAcl(m_ctx, m_full, acl, inherit); }

    unsigned getMode() const override { return modeOf(m_full); }
    void setMode(unsigned mode) override { changeMode(m_full, mode); }
    iastring getOwner() const override { return ownerOf(*m_ctx, m_full); }
    void setOwner(const iastring& user) override { changeOwner(*m_ctx, m_full, user); }
    iastring getGroup() const override { return groupOf(*m_ctx, m_full); }
    void setGroup(const iastring& group) override { changeGroup(*m_ctx, m_full, group); }

protected:
    struct stat lstatOrThrow() const {
        struct stat st {};
        if (sys::lstat(m_full.c_str(), &st) != 0) throwOsError("lstat", m_full);
        return st;
    }
    ContextPtr m_ctx;
    std::string m_full;
    eNodeType m_type;
};

class CSyPlainNode final : public CSyNodeBase<ISyNode> {
    using CSyNodeBase::CSyNodeBase;
};

class CSyFile final : public CSyNodeBase<ISyFile> {
public:
    using CSyNodeBase::CSyNodeBase;
    CIaRef<ISyFileStream> openStream(unsigned mode) override { return fs::openStream(m_full, mode); }
};

class CSyLink final : public CSyNodeBase<ISyLink> {
public:
    using CSyNodeBase::CSyNodeBase;
    iastring getTargetText() const override {
        char buf[PATH_MAX];
        ssize_t n = sys::readlink(m_full.c_str(), buf, sizeof buf);
        if (n < 0) throwOsError("readlink", m_full);
        return u16(std::string(buf, std::size_t(n)));
    }
    CIaRef<ISyNode> getTarget() const override {
        char buf[PATH_MAX];
        // realpath resolves every link in the chain, so the node returned is the final target; a
        // dangling chain throws.
        if (!sys::realpath(m_full.c_str(), buf)) throwOsError("realpath", m_full);
        return newNode(m_ctx, buf);
    }
};

// fnmatch's rules (*, ?, [...] with ranges and ! or ^, \ escaping) on characters, for names
// and patterns beyond ASCII: glibc's fnmatch takes "?" for a byte there whatever the locale.
bool sameLetter(char32_t a, char32_t b, bool fold) {
    // Folding applies only when `fold` is set, and then to both letters.
    return a == b || (fold && quillon::foldLetter(a) == quillon::foldLetter(b));
}

// The bracket expression at p[at] ('['): whether it takes c; `next` is past its ']'. False
// with next == at when it does not close: the '[' is then a literal.
bool bracketTakes(std::u32string_view p, std::size_t at, char32_t c, bool fold, std::size_t& next) {
    // Example: "[a-c]" with c 'b': lo is 'a', the '-' not followed by ']' makes hi 'c', j stops at
    // the ']' at 4, next becomes 5 and the result is true.
    std::size_t j = at + 1;
    const bool negate = j < p.size() && (p[j] == U'!' || p[j] == U'^');
    if (negate) ++j;
    bool taken = false;
    // `first` skips the close test once, so a ']' right after '[' or '[!' is a literal: "[]a]"
    // takes ']'.
    for (bool first = true; j < p.size() && (first || p[j] != U']'); first = false) {
        char32_t lo = p[j] == U'\\' && j + 1 < p.size() ? p[++j] : p[j];
        ++j;
        char32_t hi = lo;
        // A '-' just before ']' is a literal, as in "[a-]".
        if (j + 1 < p.size() && p[j] == U'-' && p[j + 1] != U']') {
            hi = p[j + 1] == U'\\' && j + 2 < p.size() ? p[j + 2] : p[j + 1];
            j += p[j + 1] == U'\\' ? 3 : 2;
        }
        // Ranges compare code points without folding; only single letters are folded.
        taken = taken || (c >= lo && c <= hi) || (lo == hi && sameLetter(c, lo, fold));
    }
    // The pattern ran out before a ']': next == at tells the caller to treat '[' as a literal.
    if (j >= p.size()) {
        next = at;
        return false;
    }
    next = j + 1;
    return taken != negate;
}

bool globTakes(std::u32string_view p, std::u32string_view n, bool fold) {
    const std::size_t none = std::size_t(-1);
    // One backtrack point is kept: starP is the pattern position after the last '*', starN the
    // last name position that star was tried from.
    std::size_t pi = 0, ni = 0, starP = none, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size()) {
            bool ok = false;
            std::size_t next = pi + 1;
            if (p[pi] == U'*') {
                // The star first takes nothing; each later mismatch retries with it taking one
                // character more.
                starP = ++pi;
                starN = ni;
                continue;
            }
            if (p[pi] == U'?') {
                ok = true;
            } else {
                bool bracket = false;
                if (p[pi] == U'[') {
                    ok = bracketTakes(p, pi, n[ni], fold, next);
                    // True only when the bracket closed; otherwise the '[' is compared as a
                    // literal below.
                    bracket = next != pi;
                }
                if (!bracket) {
                    std::size_t at = pi;
                    // A backslash escapes the next character; a trailing backslash is compared as
                    // itself.
                    if (p[at] == U'\\' && at + 1 < p.size()) ++at;
                    ok = sameLetter(p[at], n[ni], fold);
                    next = at + 1;
                }
            }
            if (ok) {
                pi = next;
                ++ni;
                continue;
            }
        }
        // No star to fall back on, so the mismatch is final.
        if (starP == none) return false;
        pi = starP;
        // Example: "*.txt" against "a.txt" first fails at 'a', then the star takes 'a' and ".txt"
        // matches the rest.
        ni = ++starN;
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    // Trailing stars take the empty rest, so "ab*" matches "ab".
    return pi == p.size();
}

// Whether `name` matches `pattern`: fnmatch for ASCII and for what is no UTF-8 (byte by
// byte), characters otherwise.
bool nameMatches(const std::string& pattern, const std::string& name, bool caseSensitive) {
    // Both ASCII, or either one not valid UTF-8, go to fnmatch byte by byte; otherwise "?" takes a
    // whole character, so "?" matches the two-byte "é".
    const bool ascii = quillon::detail::allAscii(pattern) && quillon::detail::allAscii(name);
    if (ascii || !utf8::is_valid(pattern.begin(), pattern.end()) || !utf8::is_valid(name.begin(), name.end()))
        return ::fnmatch(pattern.c_str(), name.c_str(), caseSensitive ? 0 : FNM_CASEFOLD) == 0;
    std::u32string p, n;
    utf8::utf8to32(pattern.begin(), pattern.end(), std::back_inserter(p));
    utf8::utf8to32(name.begin(), name.end(), std::back_inserter(n));
    return globTakes(p, n, !caseSensitive);
}

class CSyDirectory final : public CSyNodeBase<ISyDirectory> {
public:
    using CSyNodeBase::CSyNodeBase;
    CIaRef<ISyIterator<CIaRef<ISyNode>>> getChildren(const iastring& glob, bool caseSensitive) const override {
        // An empty glob lists every entry.
        std::string pattern = u8(glob.empty() ? u"*" : glob);

        Fd dir(sys::open(m_full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir) throwOsError("open", m_full);
        // The entry's type where the directory tells it, else one stat beside the open
        // directory: a script walking a large tree asks for little more than this.
        std::vector<std::pair<std::string, eNodeType>> children;
        for (auto& e : readDirectory(dir.get(), m_full)) {
            // Names are filtered before any stat, so entries that do not match cost nothing.
            if (!nameMatches(pattern, e.name, caseSensitive)) continue;
            eNodeType type = typeOfEntry(e.type);
            if (type == NT_UNKNOWN) {
                struct stat st {};
                if (sys::fstatat(dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;  // removed since the listing
                    throwOsError("fstatat", joinPath(m_full, e.name));
                }
                type = nodeTypeOf(st.st_mode);
            }
            children.emplace_back(std::move(e.name), type);
        }
        // Pairs sort by name bytes first; the listing never holds two equal names.
        std::sort(children.begin(), children.end());
        std::vector<CIaRef<ISyNode>> out;
        out.reserve(children.size());
        // The type is already known, so nodeOfType makes the node without another lstat.
        for (const auto& [name, type] : children) out.push_back(nodeOfType(m_ctx, joinPath(m_full, name), type));
        return makeVectorIterator(std::move(out));
    }
    CIaRef<ISySize> getTotalSize() const override {
        // O_NOFOLLOW makes a link at this path fail to open rather than sum the tree it points to.
        Fd fd(sys::open(m_full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) throwOsError("open", m_full);
        return newSize(treeSize(fd.get(), m_full));
    }
};

}  // namespace

CIaRef<ISySize> newSize(std::uint64_t bytes) { return CIaRef<ISySize>(new CSySize(bytes)); }

CIaRef<ISyNode> newNode(const ContextPtr& ctx, const std::string& full) {
    struct stat st {};
    // lstat, so a link gives a link node, not its target's.
    if (sys::lstat(full.c_str(), &st) != 0) throwOsError("lstat", full);
    return nodeOfType(ctx, full, nodeTypeOf(st.st_mode));
}

CIaRef<ISyNode> nodeOfType(const ContextPtr& ctx, const std::string& full, eNodeType t) {
    switch (t) {
        case NT_DIRECTORY: return CIaRef<ISyNode>(new CSyDirectory(ctx, full, t));
        case NT_FILE: return CIaRef<ISyNode>(new CSyFile(ctx, full, t));
        case NT_LINK: return CIaRef<ISyNode>(new CSyLink(ctx, full, t));
        // Every other type gets a plain node with only the base operations.
        default: return CIaRef<ISyNode>(new CSyPlainNode(ctx, full, t));
    }
}

}  // namespace syslib::fs
