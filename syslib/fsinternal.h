// Shared pieces of the file-system service; not part of the public interface.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/progress.h"
#include "host/sy/filesystem.h"
#include "syslib/fd.h"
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
std::string normalizeText(std::string text);
bool isValidPathText(const iastring& text);
// The normal form of a path text that is valid, else nothing: one conversion for both.
std::optional<std::string> validPathText(const iastring& text);
// Absolute with "." and ".." folded lexically; links are not resolved.
std::string standardPath(const std::string& path);
std::string parentOf(const std::string& path);  // "/a/b" -> "/a", "/a" -> "/", "a" -> "."
std::string baseName(const std::string& path);
std::string joinPath(const std::string& dir, const std::string& name);
// mkdir -p: an existing directory on the way is fine, anything else in the way is not.
void makeDirectories(const std::string& path);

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
CIaRef<ISyPath> newPath(std::string normalizedUtf8);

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
// Copies `src` to the new name `staged` with one flush for the whole tree, then runs
// `publish` (the rename that makes it visible) while the staged tree is still held as ours.
void copyUnflushed(Context& ctx, const std::string& src, const std::string& staged, const std::function<void()>& publish);
// Makes a rename in the directory of `path` durable.
void flushDirectoryOf(const std::string& path);
// `progress` (may be null) hears of every node removed below a directory.
void removeTree(const std::string& path, IProgress* progress = nullptr);
// The nodes other than directories in a tree (`recursive`) or a directory; 1 for a node
// that is not a directory. An estimate for progress totals, never an error.
std::uint64_t countTreeNodes(const std::string& path, bool recursive);
// Replaces `path` by `staged` (rename); for directories the old tree is removed afterwards.
void replaceWith(const std::string& staged, const std::string& path);

// ---- temporaries beside a target (temporaries.cpp): ".NAME.TAG-xxxxxxxx", NAME cut short
// enough that the whole is a valid name; eight random base-36 characters.
std::string tempStem(const std::string& name);
std::string tempFileName(const std::string& name, const char* tag);
// A fresh name beside `path` that did not exist when asked; whoever creates it must still
// do so exclusively.
std::string siblingTempName(const std::string& path, const char* tag);
// The writer's claim on a temporary it just made, held until the descriptor closes. False
// when a clean-up took it in the meantime: the caller makes another.
bool holdTemporary(int fd);
// Removes, from the open directory `dir`, the temporaries of the given tags whose NAME
// `ofTarget` accepts and whose writer is gone (nobody holds them). Best effort: what
// cannot be removed stays for a later writer.
void removeStaleTemporaries(int dir, const std::string& dirPath, const std::function<bool(const std::string&)>& ofTarget,
                            std::initializer_list<const char*> tags);
// The same beside one target.
void removeStaleTemporariesOf(const std::string& target, std::initializer_list<const char*> tags);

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

}  // namespace syslib::fs
