// Paths: text handling only, except the canonical form and the pathconf limits.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "syslib/fsinternal.h"

namespace syslib::fs {

// Returns the text with each backslash turned into "/", each run of separators cut to one and a
// closing separator dropped unless the text is just "/": "a\\b//c/" becomes "a/b/c". The first
// test returns a text that needs none of this unchanged, without building a copy.
std::string normalizeText(std::string text) {
    // Nearly every text is its own normal form.
    if (text.find('\\') == std::string::npos && text.find("//") == std::string::npos && (text.size() < 2 || text.back() != '/'))
        return text;
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

namespace {
// The common case in one pass: an ASCII name that is its own normal form (no backslash, no
// doubled or closing separator), narrowed as its parts' lengths are checked. Anything else
// is left to the general way (nullopt).
std::optional<std::string> plainPathText(const iastring& text) {
    // The length and closing-separator tests come first so that a too-long or slash-ended text
    // goes to the general way without being scanned.
    if (text.size() >= PATH_MAX || (text.size() > 1 && text.back() == u'/')) return std::nullopt;
    std::string p(text.size(), '\0');
    std::size_t part = 0;
    char16_t before = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A NUL is also sent back to the general way, where validPathText refuses it. Non-ASCII
        // characters go there too, because their UTF-8 length differs from their count of UTF-16
        // units.
        if (c == 0 || c >= 0x80 || c == u'\\' || (c == u'/' && before == u'/')) return std::nullopt;
        // `part` counts the characters since the last separator. With ASCII each character is one
        // byte, so this count is the part's byte length that NAME_MAX bounds.
        part = c == u'/' ? 0 : part + 1;
        if (part > NAME_MAX) return std::nullopt;
        p[i] = char(c);
        before = c;
    }
    return p;
}
}  // namespace

// Yields the UTF-8, normalised form of the text, or nullopt when it is empty, holds a NUL, or its
// whole form or any part is too long. The limits are PATH_MAX and NAME_MAX, counted in bytes of
// the normalised form.
std::optional<std::string> validPathText(const iastring& text) {
    if (text.empty()) return std::nullopt;
    if (std::optional<std::string> plain = plainPathText(text)) return plain;
    if (text.find(u'\0') != iastring::npos) return std::nullopt;
    std::string p = normalizeText(u8(text));
    if (p.size() >= PATH_MAX) return std::nullopt;
    std::size_t start = 0;
    // Each part is measured up to the next "/". Using `<=` lets a final part with no separator
    // after it, and the empty part before a leading "/", be checked too.
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        if (end - start > NAME_MAX) return std::nullopt;
        start = end + 1;
    }
    return p;
}

bool isValidPathText(const iastring& text) { return validPathText(text).has_value(); }

static std::string currentDirectory() {
    // getcwd writes a NUL-terminated text into the buffer. Cutting at the first NUL drops the
    // unused tail of the PATH_MAX-sized buffer.
    std::string buf(PATH_MAX, '\0');
    if (!sys::getcwd(buf.data(), buf.size())) throwOsError("getcwd", ".");
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

static std::string absoluteOf(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::string cwd = currentDirectory();
    // An empty path and "." both mean the working directory itself; any other relative path is
    // joined below it.
    return path.empty() || path == "." ? cwd : joinPath(cwd, path);
}

namespace {
// An absolute path without empty, "." or ".." parts and without a closing separator is
// its own standard form: every row's name is one, and needs no normalising.
bool isStandard(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.size() == 1) return true;
    // Walks the parts after the leading "/". A closing separator yields an empty last part at the
    // text's end, so "/a/" is refused like "/a//b" or "/a/./b".
    for (std::size_t at = 1, end; at <= path.size(); at = end + 1) {
        end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::size_t n = end - at;
        if (n == 0 || (n == 1 && path[at] == '.') || (n == 2 && path[at] == '.' && path[at + 1] == '.')) return false;
    }
    return true;
}
}  // namespace

std::string standardPath(const std::string& path) {
    if (isStandard(path)) return path;
    // lexically_normal works out "." and ".." on the text alone, without following links, and can
    // leave a closing separator ("/a/b/.." gives "/a/"), which the next line removes.
    std::string s = std::filesystem::path(absoluteOf(path)).lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Examples: "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
std::string parentOf(const std::string& path) {
    auto pos = path.rfind('/');
    if (pos == std::string::npos) return ".";
    if (pos == 0) return "/";
    return path.substr(0, pos);
}

std::string baseName(const std::string& path) {
    if (path == "/") return "";
    auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (name.empty()) return dir;
    // A directory that already ends in "/", such as the root, gets no second separator: "/" and
    // "x" give "/x".
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// Returns N for a name of the form NAME.~N~ and, when `stem` is given, stores NAME in it. Any
// other name yields 0 and leaves `stem` untouched. Example: "notes.txt.~12~" finds ".~" at 9,
// digits "12", stem "notes.txt", result 12.
long versionSuffix(const std::string& name, std::string* stem) {
    // NAME.~N~ with N a positive decimal number
    if (name.size() < 5 || name.back() != '~') return 0;
    auto tilde = name.rfind(".~", name.size() - 2);
    if (tilde == std::string::npos || tilde == 0) return 0;
    std::string digits = name.substr(tilde + 2, name.size() - tilde - 3);
    // Nine digits at most keep the number within the range of a long; a leading zero is refused,
    // so "~01~" is no version.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    if (stem) *stem = name.substr(0, tilde);
    return std::stol(digits);
}

std::string versionPath(const std::string& path, long version) {
    std::string stem = baseName(path);
    versionSuffix(stem, &stem);
    // Keeps the directory part of the path and swaps in the bare stem. "/d/a.txt.~3~" with version
    // 5 gives "/d/a.txt.~5~", and with version 0 gives "/d/a.txt".
    std::string base = path.substr(0, path.size() - baseName(path).size()) + stem;
    return version > 0 ? base + ".~" + std::to_string(version) + "~" : base;
}

namespace {

// The path itself or its nearest ancestor that exists (as a directory, links followed,
// when `directory`); "/" and "." end the walk.
std::string nearestExisting(std::string p, bool directory) {
    struct stat st {};
    // parentOf turns a relative path into "." once no separator is left, so the walk ends for
    // relative paths as well as absolute ones.
    while (p != "/" && p != ".") {
        if (directory ? sys::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) : sys::lstat(p.c_str(), &st) == 0) break;
        p = parentOf(p);
    }
    return p;
}

long limitOf(const std::string& path, int name) {
    // The nearest existing directory on the path answers for its file system.
    std::string p = nearestExisting(standardPath(path), true);
    // pathconf returns -1 both on failure and when a value has no limit. Only a cleared errno
    // tells the two apart.
    errno = 0;
    long v = sys::pathconf(p.c_str(), name);
    if (v == -1) {
        if (errno) throwOsError("pathconf", p);
        // No limit is reported, so the compile-time PATH_MAX or NAME_MAX is returned instead.
        return name == _PC_PATH_MAX ? PATH_MAX : NAME_MAX;  // no limit: the system's
    }
    return v;
}

// Unlike standardPath, this neither makes the path absolute nor consults the working directory.
std::string lexicalForm(const std::string& path) {
    std::string s = std::filesystem::path(path).lexically_normal().string();
    if (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

class CSyPath final : public CIaCounted<ISyPath> {
public:
    explicit CSyPath(std::string p) : m_p(std::move(p)) {}

    iastring toString() const override { return u16(m_p); }
    iastring toStringOS() const override { return u16(m_p); }
    const std::string& osPath() const override { return m_p; }
    // Compares the stored texts exactly, so "a/./b" and "a/b" are unequal.
    bool equals(const ISyPath& other) const override { return m_p == other.osPath(); }
    // Judged on the texts with "." and ".." worked out: "/opt/app/../etc" is not below
    // "/opt/app", whatever its beginning says.
    bool isAncestorPathOf(const ISyPath& other) const override {
        const std::string a = lexicalForm(m_p), o = lexicalForm(other.osPath());
        if (a == "/") return o.size() > 1 && o[0] == '/';
        // The character after the prefix must be a separator: "/opt/app" is an ancestor of
        // "/opt/app/x" but not of "/opt/application". The root is an ancestor of every other
        // absolute path.
        return o.size() > a.size() && o.compare(0, a.size(), a) == 0 && o[a.size()] == '/';
    }
    iastring getPrefix() const override { return isAbsolute() ? u"/" : u""; }
    void append(const ISyPath& other) override {
        std::string o = other.osPath();
        // A leading "/" of the other path is dropped, so it is joined below this one rather than
        // replacing it: "/a" joined with "/b" gives "/a/b", and joining "/" leaves the path as it
        // was.
        m_p = normalizeText(joinPath(m_p, o.size() > 1 && o[0] == '/' ? o.substr(1) : (o == "/" ? "" : o)));
    }
    CIaRef<ISyPath> concat(const ISyPath& other) const override {
        auto p = clone();
        p->append(other);
        return p;
    }
    CIaRef<ISyPath> clone() const override { return newPath(m_p); }

    bool hasFileName() const override { return !m_p.empty() && m_p != "/"; }
    iastring getFileName() const override { return u16(baseName(m_p)); }
    CIaRef<ISyPath> getParent() const override { return newPath(parentOf(m_p)); }
    CIaRef<ISyIterator<CIaRef<ISyPath>>> getAncestors() const override {
        std::vector<CIaRef<ISyPath>> out;
        std::string p = m_p;
        // "/a/b" yields "/a" then "/". A relative "a/b" yields only "a", because the walk stops
        // once no separator is left.
        while (p != "/" && p.find('/') != std::string::npos) {
            p = parentOf(p);
            out.push_back(newPath(p));
        }
        return makeVectorIterator(std::move(out));
    }
    void splitFileName(iastring& name, long& version, iastring& extension) const override {
        std::string base = baseName(m_p);
        // The version suffix is removed before the extension is sought. "x.tar.gz.~2~" gives
        // version 2, name "x.tar" and extension "gz", and ".profile", whose only dot is first,
        // gives no extension.
        version = versionSuffix(base, &base);
        auto dot = base.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            name = u16(base);
            extension.clear();
        } else {
            name = u16(base.substr(0, dot));
            extension = u16(base.substr(dot + 1));
        }
    }
    CIaRef<ISyPath> getPathForVersion(long version) const override {
        if (version < 0) throwInvalid("version number " + std::to_string(version) + " of " + m_p);
        if (!hasFileName()) throwInvalid("path " + m_p + " names no file");
        return newPath(versionPath(m_p, version));
    }

    bool isAbsolute() const override { return !m_p.empty() && m_p[0] == '/'; }
    bool isRootPath() const override { return m_p == "/"; }
    bool canGetCanonicalPath() const override {
        char buf[PATH_MAX];
        // realpath resolves links and needs every part of the path to exist, so a missing node
        // makes this false.
        return sys::realpath(m_p.c_str(), buf) != nullptr;
    }
    CIaRef<ISyPath> getCanonicalPath() const override {
        char buf[PATH_MAX];
        if (!sys::realpath(m_p.c_str(), buf)) throwOsError("realpath", m_p);
        return newPath(buf);
    }
    CIaRef<ISyPath> getStandardPath() const override { return newPath(standardPath(m_p)); }
    bool canGetAbsolutePath() const override {
        if (isAbsolute()) return true;
        char buf[PATH_MAX];
        return sys::getcwd(buf, sizeof buf) != nullptr;
    }
    CIaRef<ISyPath> getAbsolutePath() const override { return newPath(normalizeText(absoluteOf(m_p))); }
    // Uses lstat and works on the stored text as it is, so a dangling link counts as existing and
    // a relative path yields a relative answer.
    CIaRef<ISyPath> getNearestExistingPath() const override { return newPath(nearestExisting(m_p, false)); }
    long getMaxPathLength() const override { return limitOf(m_p, _PC_PATH_MAX); }
    long getMaxComponentNameLength() const override { return limitOf(m_p, _PC_NAME_MAX); }

private:
    std::string m_p;
};

}  // namespace

// Stores the text as given and checks nothing; the caller passes text already in normal form.
CIaRef<ISyPath> newPath(std::string normalizedUtf8) { return CIaRef<ISyPath>(new CSyPath(std::move(normalizedUtf8))); }

}  // namespace syslib::fs
