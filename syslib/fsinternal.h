// Shared pieces of the file-system service; not part of the public interface.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/sy/filesystem.h"
#include "syslib/oserror.h"
#include "syslib/vector_iterator.h"

namespace syslib::fs {

// What every object of the service shares: the system root.
struct Context {
    std::string root = "/";
    std::string underRoot(const std::string& rel) const;  // root + "/" + rel
};
using ContextPtr = std::shared_ptr<Context>;

inline std::string u8(const iastring& s) { return quillon::toUtf8(s); }
inline iastring u16(const std::string& s) { return quillon::fromUtf8(s); }

// ---- paths (path.cpp)
// "\" to "/", runs of "/" folded, no trailing "/" (except "/" itself).
std::string normalizeText(const std::string& text);
bool isValidPathText(const iastring& text);
// Absolute with "." and ".." folded lexically; links are not resolved.
std::string standardPath(const std::string& path);
std::string parentOf(const std::string& path);  // "/a/b" -> "/a", "/a" -> "/", "a" -> "."
std::string baseName(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);

// The entries of an open directory, "." and ".." left out; the descriptor stays open and
// its position is not moved. `type` is the DT_* value, DT_UNKNOWN where the file system
// does not say.
struct DirEntry {
    std::string name;
    unsigned char type;
};
std::vector<DirEntry> readDirectory(int dirfd, const std::string& path);
// "x.~3~" -> 3 and the name without the suffix; 0 when it is no backup name.
long versionSuffix(const std::string& name, std::string* stem = nullptr);
std::string versionPath(const std::string& path, long version);
CIaRef<ISyPath> newPath(const std::string& normalizedUtf8);

// ---- nodes (node.cpp)
eNodeType nodeTypeOf(mode_t mode);
CIaRef<ISyNode> newNode(const ContextPtr& ctx, const std::string& fullPath);  // lstat; throws
// The object of a node whose type is known already.
CIaRef<ISyNode> nodeOfType(const ContextPtr& ctx, const std::string& fullPath, eNodeType type);
CIaRef<ISySize> newSize(std::uint64_t bytes);
bool lstatNoThrow(const std::string& path, struct stat& st);

// ---- copies, moves, removals (copy.cpp, remove.cpp)
// With `plan`, only counts what the copy would do.
bool copyTree(Context& ctx, const std::string& src, const std::string& dst, unsigned mode, IGui* gui,
              bool copyAcl = true, CSyCopyPlan* plan = nullptr);
void moveNode(Context& ctx, const std::string& src, const std::string& dst);
void removeTree(const std::string& path);
// Replaces `path` by `staged` (rename); for directories the old tree is removed afterwards.
void replaceWith(const std::string& staged, const std::string& path);
// A fresh name beside `path` that does not exist yet ("dir/.name.quillon-XXXXXX").
std::string siblingTempName(const std::string& path, const char* tag);

// ---- replacements staged for the next restart (pending.cpp)
// The one name beside a target under which its new content waits: ".NAME.kestrum-pending".
std::string stagedName(const std::string& name);
std::string stagedPathFor(const std::string& target);
// Lists `staged` for `target`; an earlier staged file for the same target is removed.
void recordPending(const Context& ctx, const std::string& staged, const std::string& target);
// The target got its new content now: a replacement waiting for it would undo that.
void dropPending(const Context& ctx, const std::string& target);
std::vector<CSyPendingReplacement> readPending(const Context& ctx);
std::vector<CSyPendingReplacement> completePending(const Context& ctx);

// ---- versions (versions.cpp)
long highestVersion(const std::string& path);
long saveVersion(Context& ctx, const std::string& path, bool copyAcl);
long revertToVersion(Context& ctx, const std::string& path, long version);

// ---- ACLs (acl.cpp)
CIaRef<ISyACL> newAcl(const ContextPtr& ctx);
CIaRef<ISyACL> readAcl(const ContextPtr& ctx, const std::string& path);
void writeAcl(const ContextPtr& ctx, const std::string& path, const ISyACL& acl, unsigned inherit);
// Copies the ACLs (access, and default of directories) from one descriptor's file to another.
// `dstMayHaveAcl` false: the destination is known to have no ACL of its own (a new file in a
// directory without a default ACL), so it need not be asked.
void copyAclFd(int srcFd, int dstFd, bool isDir, const std::string& srcPath, bool dstMayHaveAcl = true);
// The file an open descriptor stands for, as a path (also for O_PATH descriptors).
std::string procPath(int fd);

// ---- modes and owners (owner.cpp); a final link is never followed
unsigned modeOf(const std::string& path);
void changeMode(const std::string& path, unsigned mode);
iastring ownerOf(const Context& ctx, const std::string& path);
iastring groupOf(const Context& ctx, const std::string& path);
void changeOwner(const Context& ctx, const std::string& path, const iastring& user);
void changeGroup(const Context& ctx, const std::string& path, const iastring& group);

// ---- mounts (mount.cpp)
CIaRef<ISyFSMount> mountOf(const ContextPtr& ctx, const std::string& path);
CIaRef<ISyIterator<CIaRef<ISyFSMount>>> allMounts(const ContextPtr& ctx);
bool remoteNameOf(const ContextPtr& ctx, const std::string& path, iastring& remote);

// ---- exports (export.cpp)
CIaRef<ISyFSExport> createExport(const ContextPtr& ctx, const std::string& dir, const iastring& share,
                                 const iastring& description, unsigned options);
CIaRef<ISyIterator<CIaRef<ISyFSExport>>> allExports(const ContextPtr& ctx);
CIaRef<ISyFSExport> findExport(const ContextPtr& ctx, const iastring& share);

// ---- streams (filestream.cpp)
CIaRef<ISyFileStream> openStream(const std::string& path, unsigned mode);

// ---- version resource (peversion.cpp)
// The version resource of `name` in the open directory `dir` (AT_FDCWD: a path); false
// for a file without one. The first 64 bytes tell a PE file.
bool readPeVersionAt(int dir, const std::string& name, CSyVersionInfo& info);
CSyVersionInfo versionInfoOrThrow(const std::string& path);

// A descriptor closed on every exit.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

}  // namespace syslib::fs
