// File-system service: paths, nodes, copies, versions, ACLs, mounts, exports, streams.
//
// Every failure throws ESyException carrying the errno (or the Windows code where the
// callers expect one, e.g. 1813 for "no version resource") and a text naming the call
// and the path. Objects are counted references; hold them in CIaRef.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "host/sy/acl.h"
#include "host/syslib.h"

class IGui;

enum eNodeType : int {
    NT_UNKNOWN = 0,  // as a query: any type
    NT_DIRECTORY = 1,
    NT_FILE = 2,
    NT_LINK = 3,
    NT_CHARACTER = 4,
    NT_BLOCK = 5,
    NT_FIFO = 6,
    NT_SOCKET = 7,
};

// Copy flags. Files are copied when MISSING / EXISTING allow it (neither set means both);
// an existing destination is further only replaced when TIMESTAMP (source modified later)
// and / or VERSION (source's version resource newer) say so. With both TIMESTAMP and
// VERSION, versions decide where both files have one, else the times; a destination with
// the source's size and modification time counts as up to date then, neither file read.
enum eCopyMode : unsigned {
    CM_MISSING = 0x1,
    CM_EXISTING = 0x2,
    CM_TIMESTAMP = 0x10,
    CM_VERSION = 0x20,
    CM_NONRECURSIVE = 0x40,    // a directory's own files and links only
    CM_WITHREBOOT = 0x100,     // a busy destination is staged and replaced later
    CM_INSTALLDLL = 0x200,     // accepted, no meaning here
    // A directory whose destination does not exist yet is copied under a hidden name
    // beside the destination and renamed into place when complete, so a failed copy
    // leaves no half-copied tree. An existing destination is merged into as without it.
    CM_STAGED = 0x400,
};

// Stream modes. TRUNCATE writes a new content that replaces the file atomically at close;
// WRITE alone appends; READ|WRITE reads from the start and appends.
enum eFileOpenMode : unsigned { FOM_READ = 0x1, FOM_WRITE = 0x2, FOM_TRUNCATE = 0x4, FOM_BINARY = 0x8 };

struct FSExport {
    enum eExportOptions : unsigned { EO_READ = 0x1, EO_WRITE = 0x2, EO_EXECUTE = 0x4, EO_ROOT = 0x10 };
};

struct FSMount {
    enum eMountOptions : unsigned {
        MO_READ = 0x1,
        MO_WRITE = 0x2,
        MO_EXECUTE = 0x4,
        MO_NOSUID = 0x10,
        MO_PERMANENT = 0x20,  // listed in the root's etc/fstab
    };
    enum eFileSystemType : unsigned { FST_ANY = 0x10000, FST_LOCAL = 0x20000, FST_CDROM = 0x40000, FST_NETWORK = 0x80000 };
};

class ISyNode;
class ISyPath;

// ---------------------------------------------------------------------------------------
// Paths: "/" separated text ("\" accepted on input), no trailing "/", duplicate separators
// folded. "." and ".." stay as written until a standard or canonical form is asked for.
class ISyPath : public IIaUnknown {
public:
    virtual iastring toString() const = 0;
    virtual iastring toStringOS() const = 0;  // the same text on POSIX
    virtual const std::string& osPath() const = 0;   // UTF-8, for system calls
    virtual bool equals(const ISyPath& other) const = 0;  // textual, case-sensitive
    virtual bool isAncestorPathOf(const ISyPath& other) const = 0;
    virtual iastring getPrefix() const = 0;  // "/" for an absolute path, else ""
    virtual void append(const ISyPath& other) = 0;  // in place, as a child path
    virtual CIaRef<ISyPath> concat(const ISyPath& other) const = 0;  // new path: this "/" other
    virtual CIaRef<ISyPath> clone() const = 0;

    virtual bool hasFileName() const = 0;  // false for "/" and ""
    virtual iastring getFileName() const = 0;
    virtual CIaRef<ISyPath> getParent() const = 0;  // "" for a single relative name
    // Nearest first: /a/b/c gives /a/b, /a, /.
    virtual CIaRef<ISyIterator<CIaRef<ISyPath>>> getAncestors() const = 0;
    // "notes.txt.~3~" gives name "notes", version 3, extension "txt"; version 0 = no backup.
    virtual void splitFileName(iastring& name, long& version, iastring& extension) const = 0;
    // The GNU numbered backup FILE.~N~ of this path's file; 0 gives the file itself.
    virtual CIaRef<ISyPath> getPathForVersion(long version) const = 0;

    virtual bool isAbsolute() const = 0;
    virtual bool isRootPath() const = 0;
    virtual bool canGetCanonicalPath() const = 0;        // the node exists (links resolved)
    virtual CIaRef<ISyPath> getCanonicalPath() const = 0;
    virtual CIaRef<ISyPath> getStandardPath() const = 0;  // absolute, "." and ".." folded, links kept
    virtual bool canGetAbsolutePath() const = 0;
    virtual CIaRef<ISyPath> getAbsolutePath() const = 0;
    // This path when a node is there (a final link not followed), else its nearest
    // ancestor that is: where a path yet to be made would live. A node that cannot be
    // seen counts as missing; a relative path ends at ".".
    virtual CIaRef<ISyPath> getNearestExistingPath() const = 0;
    // pathconf of the nearest existing directory on the path.
    virtual long getMaxPathLength() const = 0;
    virtual long getMaxComponentNameLength() const = 0;
};

class ISySize : public IIaUnknown {
public:
    virtual std::uint64_t bytes() const = 0;
    virtual double kilobytes() const = 0;  // bytes / 1024
    virtual double megabytes() const = 0;  // bytes / 1024²
};

// Seconds since the epoch. Creation is the birth time where the file system keeps one,
// else the change time; it cannot be set on POSIX and is ignored when stored.
class ISyTimeStamps : public IIaUnknown {
public:
    enum Which { CREATION = 0, MODIFICATION = 1, ACCESS = 2 };
    virtual std::int64_t get(Which which) const = 0;
    virtual void set(Which which, std::int64_t seconds) = 0;
    // strftime "%c" in local time.
    virtual iastring toText(Which which) const = 0;
};

// Version resource of a PE file (VS_VERSIONINFO). Files without one throw error 1813.
struct CSyVersionInfo {
    std::uint32_t fileVersionMS = 0, fileVersionLS = 0;        // major, minor of the file
    std::uint32_t productVersionMS = 0, productVersionLS = 0;
    // StringFileInfo: "040704b0" -> { "FileVersion" -> "1.2.3" … }
    std::map<iastring, std::map<iastring, iastring>> strings;
};
inline constexpr int SY_ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

class ISyFSMount;
class ISyFileStream;

// What a copy would do: files (and links, special nodes) it would create, replace or leave
// as they are, the bytes of the files it would write, directories it would make, and
// existing ones whose mode, owner or times it would set to the source's.
struct CSyCopyPlan {
    std::uint64_t create = 0, replace = 0, leave = 0, bytes = 0, directoriesCreated = 0, directoriesUpdated = 0;
};

// ---------------------------------------------------------------------------------------
// Nodes. The type is read (without following a final link) when the object is made; an
// object keeps its path, and after move() stands for the new place.
class ISyNode : public IIaUnknown {
public:
    virtual eNodeType getType() const = 0;
    virtual iastring getName() const = 0;      // last component, with extension
    virtual iastring getFullName() const = 0;  // absolute, "." and ".." folded
    virtual CIaRef<ISyPath> getPath() const = 0;
    virtual iastring getExtension() const = 0;  // of the name, version suffix ignored
    virtual CIaRef<ISyNode> getParent() const = 0;
    virtual bool isInRootDirectory() const = 0;  // its parent is "/"

    virtual CIaRef<ISySize> getSize() const = 0;
    virtual CIaRef<ISyTimeStamps> getTimeStamps() const = 0;
    virtual void setTimeStamps(const ISyTimeStamps& times) = 0;  // utimensat, never follows a link
    virtual CIaRef<ISyFSMount> getMount() const = 0;

    // Versions are GNU numbered backups FILE.~N~ beside the node.
    virtual long getVersion() const = 0;            // highest saved number, 0 when none
    virtual long saveVersion(bool copyACL) = 0;     // the new number
    virtual long revertVersion() = 0;               // to the latest; its number
    virtual long revertToVersion(long version) = 0;
    // Version resource (PE files); throws 1813 for every other node.
    virtual CSyVersionInfo getVersionInfo() const = 0;

    // Copies the node to `target` (a file onto an existing directory goes into it; a
    // directory merges into an existing one). Keeps mode, owner, times and ACLs; links
    // are copied as links. Answers true when a restart is needed (CM_WITHREBOOT staged a
    // replacement). gui may be null.
    virtual bool copy(const ISyPath& target, unsigned copyMode, IGui* gui) = 0;
    // What copy() would do, decided as copy() decides, writing nothing.
    virtual CSyCopyPlan planCopy(const ISyPath& target, unsigned copyMode) const = 0;
    // rename; across file systems copy, verify, then remove the source.
    virtual void move(const ISyPath& target) = 0;
    // A directory with everything below it; links are removed, never followed. gui, when
    // given, shows the progress of a tree's removal.
    virtual void remove(IGui* gui = nullptr) = 0;

    virtual CIaRef<ISyACL> getACL() const = 0;
    virtual void setACL(const ISyACL& acl, unsigned inheritMode) = 0;  // eACLInheritMode

    // Permission, set-id and sticky bits (07777). A link keeps no mode: setMode refuses it.
    virtual unsigned getMode() const = 0;
    virtual void setMode(unsigned mode) = 0;
    // Owner and group by the names of the root's etc/passwd and etc/group (the id in
    // decimal where it has none). Changed on the node itself, a link never followed.
    virtual iastring getOwner() const = 0;
    virtual void setOwner(const iastring& user) = 0;
    virtual iastring getGroup() const = 0;
    virtual void setGroup(const iastring& group) = 0;
};

class ISyDirectory : public ISyNode {
public:
    // Children whose names match the glob (fnmatch; FNM_CASEFOLD unless caseSensitive),
    // in name order, "." and ".." left out. Stands on the first child.
    virtual CIaRef<ISyIterator<CIaRef<ISyNode>>> getChildren(const iastring& glob, bool caseSensitive) const = 0;
    // All nodes below, links counted as links, not followed.
    virtual CIaRef<ISySize> getTotalSize() const = 0;
};

class ISyFile : public ISyNode {
public:
    virtual CIaRef<ISyFileStream> openStream(unsigned openMode) = 0;  // eFileOpenMode
};

class ISyLink : public ISyNode {
public:
    virtual iastring getTargetText() const = 0;  // as stored in the link
    // The node the link points to (relative targets taken from the link's directory);
    // a broken link throws.
    virtual CIaRef<ISyNode> getTarget() const = 0;
};

// ---------------------------------------------------------------------------------------
// Line streams, UTF-8. Text mode drops a "\r" before the line end; BINARY keeps it.
class ISyFileStream : public IIaUnknown {
public:
    virtual void putLine(const iastring& line) = 0;  // adds "\n"
    virtual void putText(const iastring& text) = 0;  // as it is, no line end added
    // UTF-8 bytes as they are (lines kept as read), no line end added.
    virtual void putBytes(std::string_view bytes) { putText(quillon::fromUtf8(bytes)); }
    // The next line; at the end "" with eof() true.
    virtual iastring getLine() = 0;
    virtual bool eof() const = 0;
    virtual bool fail() const = 0;
    virtual void rewind() = 0;
    // A TRUNCATE stream replaces its file here (temp file, fsync, rename, keeps mode,
    // owner and ACL). Further use throws. A stream released unclosed is closed.
    virtual void close() = 0;
    // Ends the stream without its new content: a TRUNCATE stream leaves its file as it was.
    virtual void discard() = 0;
    // Lines from the stream's current position; stands on the first.
    virtual CIaRef<ISyIterator<iastring>> lines() = 0;
    // Up to `max` bytes as they are in the file, from the read position; "" at the end.
    virtual std::string readBytes(std::size_t max) = 0;
};

// ---------------------------------------------------------------------------------------
class ISyFSMount : public IIaUnknown {
public:
    virtual CIaRef<ISyPath> getMountPoint() const = 0;
    virtual iastring getFSName() const = 0;      // mount source: "server:/export", "/dev/sda1"
    virtual iastring getFSTypeName() const = 0;  // "ext4", "nfs4" …
    virtual unsigned getFSType() const = 0;      // FSMount::eFileSystemType
    virtual CIaRef<ISySize> getUsedSpace() const = 0;
    virtual CIaRef<ISySize> getFreeSpace() const = 0;  // available to unprivileged users
    virtual CIaRef<ISySize> getQuota() const = 0;      // what the caller may still use
    virtual unsigned getMountOptions() const = 0;      // FSMount::eMountOptions
    // The options as findmnt lists them: "rw" or "ro" first, then the mount's and the file
    // system's own ("rw,nosuid,relatime,errors=remount-ro").
    virtual iastring getMountOptionsText() const = 0;
    virtual bool supportsACLs() const = 0;             // keeps POSIX ACLs
    virtual bool isMounted() const = 0;                // still in the mount table now
    virtual bool isInUse() const = 0;                  // mounted (POSIX has no lighter test)
};

// NFS exports kept in the root's etc/exports. Share name, description and options are
// kept on a "#@share" line above the entry; an unshared export is commented out.
class ISyFSExport : public IIaUnknown {
public:
    virtual iastring getShareName() const = 0;
    virtual iastring getFSName() const = 0;  // the exported directory
    virtual iastring getShareDescription() const = 0;
    virtual unsigned getExportOptions() const = 0;  // FSExport::eExportOptions
    virtual void setExportOptions(unsigned options) = 0;
    virtual bool isShared() const = 0;
    virtual bool isInUse() const = 0;  // shared and in the kernel's export table
    virtual void share() = 0;
    virtual void unshare() = 0;
    // The ACL of the exported directory.
    virtual CIaRef<ISyACL> getACL() const = 0;
    virtual void setACL(const ISyACL& acl) = 0;
};

struct CSyPendingReplacement {
    enum State { PENDING, DONE, GONE };  // GONE: the staged file is no longer there
    iastring staged;  // the new content, beside the target
    iastring target;
    State state = PENDING;
    iastring problem;  // after a try: why it is still pending, or gone
};

// ---------------------------------------------------------------------------------------
class ISyFileSystem {
public:
    virtual ~ISyFileSystem() = default;

    // Throws INVALID_ARGUMENT for a text isValidPath refuses.
    virtual CIaRef<ISyPath> makePath(const iastring& text) = 0;
    // Not empty, no NUL, components within NAME_MAX and the whole within PATH_MAX bytes.
    virtual bool isValidPath(const iastring& text) = 0;
    virtual iastring toOSPath(const iastring& text) = 0;

    // A node of that type (NT_UNKNOWN: any) is there; a final link is not followed.
    virtual bool exists(const ISyPath& path, eNodeType type = NT_UNKNOWN) = 0;
    // The object of the node's own kind: ISyDirectory, ISyFile, ISyLink or a plain ISyNode.
    virtual CIaRef<ISyNode> getNode(const ISyPath& path) = 0;
    // The same, null when nothing is there (ENOENT, ENOTDIR): a look that often finds
    // nothing costs no exception. Other errors throw.
    virtual CIaRef<ISyNode> findNode(const ISyPath& path) = 0;
    virtual CIaRef<ISyDirectory> getDirectory(const ISyPath& path) = 0;  // ENOTDIR otherwise
    virtual CIaRef<ISyFile> getFile(const ISyPath& path) = 0;            // EINVAL otherwise
    virtual CIaRef<ISyLink> getLink(const ISyPath& path) = 0;            // EINVAL otherwise

    virtual CIaRef<ISyFile> createFile(const ISyPath& path) = 0;             // EEXIST when there
    virtual CIaRef<ISyDirectory> createDirectory(const ISyPath& path) = 0;   // with parents; an existing one is fine
    virtual CIaRef<ISyLink> createLink(const ISyPath& link, const ISyNode& target) = 0;
    // A directory (with parents) or a file (NT_FILE) made only where nothing stands: null when
    // the name is taken, `found` then the type of what is there (a final link not followed).
    // Other failures throw as createDirectory and createFile do.
    virtual CIaRef<ISyNode> createIfAbsent(const ISyPath& path, eNodeType type, eNodeType& found) = 0;

    virtual CIaRef<ISyACL> newACL() = 0;

    virtual CIaRef<ISyFSMount> getMount(const ISyPath& path) = 0;
    virtual CIaRef<ISyIterator<CIaRef<ISyFSMount>>> getMounts() = 0;
    // For a node on a network mount its remote form ("server:/export/rest"); false else.
    virtual bool getRemoteName(const ISyPath& path, iastring& remote) = 0;

    virtual CIaRef<ISyFSExport> createExport(const ISyPath& dir, const iastring& shareName,
                                             const iastring& description, unsigned options) = 0;
    virtual CIaRef<ISyIterator<CIaRef<ISyFSExport>>> getExports() = 0;
    virtual CIaRef<ISyFSExport> findExport(const iastring& shareName) = 0;  // NOT_FOUND

    // Version resource of the file at path (PE files); 1813 when it has none.
    virtual CSyVersionInfo getVersionInfo(const ISyPath& path) = 0;

    // Replacements staged by copies with CM_WITHREBOOT, to be done after the next restart.
    // They are listed in <root>/var/lib/kestrum/pending, so any later run finds them.
    virtual std::vector<CSyPendingReplacement> getPendingReplacements() const = 0;
    // Tries each now. Those done leave the list, and so do those whose staged file is gone;
    // the answer is every one tried, with its state.
    virtual std::vector<CSyPendingReplacement> completePendingReplacements() = 0;
};
