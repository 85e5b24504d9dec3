// The file-system service: the entry points; the work lives in one file per concern.
#include <fcntl.h>
#include <sys/stat.h>

#include "syslib/fsinternal.h"
#include "syslib/services.h"

namespace syslib::fs {
namespace {

// Holds one shared Context and passes that same pointer to every node, ACL, mount and export
// object it creates, so they all see one root.
class CSyFileSystem final : public ISyFileSystem {
public:
    explicit CSyFileSystem(const CSyslibConfig& config) : m_ctx(std::make_shared<Context>()) {
        // An empty root becomes "/"; any other root is normalized, e.g. "C:\\sys\\" becomes
        // "C:/sys" and "/mnt//sys/" becomes "/mnt/sys".
        m_ctx->root = config.root.empty() ? "/" : normalizeText(config.root);
    }

    CIaRef<ISyPath> makePath(const iastring& text) override {
        // Checks the text and converts it in one step; the normal form goes straight into the path
        // object.
        std::optional<std::string> p = validPathText(text);
        if (!p) throwInvalid("not a valid path: \"" + u8(text) + "\"");
        return newPath(std::move(*p));
    }
    bool isValidPath(const iastring& text) override { return isValidPathText(text); }
    // Only normalizes the text: it does not check it and does not make it absolute.
    iastring toOSPath(const iastring& text) override { return u16(normalizeText(u8(text))); }

    bool exists(const ISyPath& path, eNodeType type) override {
        struct stat st {};
        // lstat, so a symlink is tested as a link and not as its target; any lstat failure counts
        // as absent, not only ENOENT.
        if (!lstatNoThrow(path.osPath(), st)) return false;
        return type == NT_UNKNOWN || nodeTypeOf(st.st_mode) == type;
    }
    CIaRef<ISyNode> getNode(const ISyPath& path) override { return newNode(m_ctx, full(path)); }
    CIaRef<ISyNode> findNode(const ISyPath& path) override {
        const std::string p = full(path);
        struct stat st {};
        if (sys::lstat(p.c_str(), &st) == 0) return nodeOfType(m_ctx, p, nodeTypeOf(st.st_mode));
        // A missing name, or a non-directory on the way, means the node is absent (null); other
        // errors such as EACCES throw.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        throwOsError("lstat", p);
    }
    CIaRef<ISyDirectory> getDirectory(const ISyPath& path) override {
        return kind<ISyDirectory>(path, ENOTDIR, "not a directory");
    }
    CIaRef<ISyFile> getFile(const ISyPath& path) override { return kind<ISyFile>(path, EINVAL, "not a regular file"); }
    CIaRef<ISyLink> getLink(const ISyPath& path) override { return kind<ISyLink>(path, EINVAL, "not a link"); }

    CIaRef<ISyFile> createFile(const ISyPath& path) override {
        std::string p = full(path);
        // O_EXCL, so an existing file fails too, with EEXIST.
        if (!makeFile(p)) throwOsError("open", p);
        return refCast<ISyFile>(nodeOfType(m_ctx, p, NT_FILE));
    }
    CIaRef<ISyDirectory> createDirectory(const ISyPath& path) override {
        std::string p = full(path);
        if (makeDirectory(p)) return refCast<ISyDirectory>(nodeOfType(m_ctx, p, NT_DIRECTORY));
        // Reached e.g. on EEXIST: an existing directory passes and anything else in the way
        // throws; kind then checks the node again, so an existing directory is returned as if it
        // were created.
        makeDirectories(p);
        return kind<ISyDirectory>(path, ENOTDIR, "not a directory");
    }
    CIaRef<ISyNode> createIfAbsent(const ISyPath& path, eNodeType type, eNodeType& found) override {
        if (type != NT_DIRECTORY && type != NT_FILE) throwInvalid("createIfAbsent: a directory or a file only");
        std::string p = full(path);
        // On failure, errno still holds the mkdir or open error: an Fd that never opened closes
        // nothing.
        if (type == NT_DIRECTORY ? makeDirectory(p) : makeFile(p)) return nodeOfType(m_ctx, p, type);
        struct stat st {};
        if (errno == EEXIST && lstatNoThrow(p, st)) {
            // found is set only here. E.g. asking for a directory where a file stands gives null
            // with found NT_FILE.
            found = nodeTypeOf(st.st_mode);
            return {};
        }
        // Anything else fails as the plain create does, with its text.
        if (type == NT_DIRECTORY) return createDirectory(path);
        // Reached for a name that existed but vanished before the lstat, or for other errors; this
        // retry then throws with the plain create's text.
        return createFile(path);
    }
    CIaRef<ISyLink> createLink(const ISyPath& link, const ISyNode& target) override {
        std::string p = full(link), t = u8(target.getFullName());
        if (sys::symlink(t.c_str(), p.c_str()) != 0) throwOsError("symlink", p + " -> " + t);
        // newNode lstats the new name, so the object returned is the link itself.
        return refCast<ISyLink>(newNode(m_ctx, p));
    }

    CIaRef<ISyACL> newACL() override { return newAcl(m_ctx); }

    CIaRef<ISyFSMount> getMount(const ISyPath& path) override { return mountOf(m_ctx, full(path)); }
    CIaRef<ISyIterator<CIaRef<ISyFSMount>>> getMounts() override { return allMounts(m_ctx); }
    bool getRemoteName(const ISyPath& path, iastring& remote) override { return remoteNameOf(m_ctx, full(path), remote); }

    CIaRef<ISyFSExport> createExport(const ISyPath& dir, const iastring& share, const iastring& description, unsigned options) override {
        return fs::createExport(m_ctx, full(dir), share, description, options);
    }
    CIaRef<ISyIterator<CIaRef<ISyFSExport>>> getExports() override { return allExports(m_ctx); }
    CIaRef<ISyFSExport> findExport(const iastring& share) override { return fs::findExport(m_ctx, share); }

    CSyVersionInfo getVersionInfo(const ISyPath& path) override { return versionInfoOrThrow(full(path)); }

    std::vector<CSyPendingReplacement> getPendingReplacements() const override { return readPending(*m_ctx); }
    std::vector<CSyPendingReplacement> completePendingReplacements() override { return completePending(*m_ctx); }

private:
    // Absolute, with "." and ".." folded as text; links on the way are not resolved.
    static std::string full(const ISyPath& path) { return standardPath(path.osPath()); }

    template <class K>
    CIaRef<K> kind(const ISyPath& path, int err, const char* what) {
        std::string p = full(path);
        // newNode picks the object by lstat type, so refCast is null on any other type. E.g.
        // getDirectory on a symlink to a directory throws ENOTDIR.
        auto node = refCast<K>(newNode(m_ctx, p));
        if (!node) throwOsError("open", p + " (" + what + ")", err);
        return node;
    }

    // Made at once where the name is free (parents as needed); false with errno set when
    // not made. A failure on the way up throws as makeDirectories does.
    static bool makeDirectory(const std::string& p) {
        if (sys::mkdir(p.c_str(), 0777) == 0) return true;
        // Only a missing parent is worth a retry; at "/" there is no parent to make.
        if (errno != ENOENT || p == "/") return false;
        // E.g. "/a/b/c" with "/a" missing: this makes "/a" and "/a/b", and the second mkdir makes
        // "c".
        makeDirectories(parentOf(p));
        return sys::mkdir(p.c_str(), 0777) == 0;
    }
    static bool makeFile(const std::string& p) {
        Fd fd(sys::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        return bool(fd);
    }

    ContextPtr m_ctx;
};

}  // namespace

void makeDirectories(const std::string& p) {
    struct stat st {};
    // stat follows links, so a symlink to a directory is accepted as a directory on the way.
    if (sys::stat(p.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throwOsError("mkdir", p, EEXIST);
        return;
    }
    // Recursion stops at "/" for absolute paths and at "." for relative ones, since parentOf("a")
    // is ".".
    if (p != "/" && p != ".") makeDirectories(parentOf(p));
    // EEXIST is allowed in case another process made it meanwhile; the stat after it checks that a
    // directory is what stands there.
    if (sys::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) throwOsError("mkdir", p);
    if (sys::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throwOsError("mkdir", p, EEXIST);
}

}  // namespace syslib::fs

// The factory argument is not used here.
std::shared_ptr<ISyFileSystem> makeFileSystem(const CSyslibConfig& config, ISyslibFactory&) {
    return std::make_shared<syslib::fs::CSyFileSystem>(config);
}
