// Copies and moves. A failure never leaves a partial destination file behind: a new file
// is written unnamed and linked in when complete, an existing one is replaced by renaming
// a temporary file beside it over it.
//
// The walk works on open directories: every entry is reached by its name relative to its
// directory's descriptor, so the kernel resolves one component instead of the whole path
// for each stat, open and rename, and a directory replaced by a link during the walk is
// never followed. Full paths are kept only for messages and pending replacements.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/gui.h"
#include "syslib/fscalls.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {

namespace {

// Temporary names need to be unlikely, not secret (O_EXCL or EEXIST guards every use):
// a per-thread splitmix64 sequence seeded once, instead of a getrandom call per character.
std::uint64_t nextRandom() {
    static thread_local std::uint64_t state = [] {
        std::uint64_t s;
        ::arc4random_buf(&s, sizeof s);
        return s;
    }();
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// ".NAME.TAG-xxxxxxxx"; a long NAME is cut so that the whole stays a valid file name.
std::string tempFileName(const std::string& name, const char* tag) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out = ".";
    out.append(name, 0, std::min<std::size_t>(name.size(), NAME_MAX - 32));
    out.append(".").append(tag).append("-");
    std::uint64_t r = nextRandom();
    for (int i = 0; i < 8; ++i, r /= 36) out.push_back(kDigits[r % 36]);
    return out;
}

}  // namespace

std::string siblingTempName(const std::string& path, const char* tag) {
    for (;;) {
        std::string p = joinPath(parentOf(path), tempFileName(baseName(path), tag));
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return p;
    }
}

namespace {

// An entry of the walk: its name in the directory `dir` (AT_FDCWD with the full path for
// the top of the walk) and its full path for messages.
struct Where {
    int dir;
    const std::string& name;
    const std::string& full;
};

// What a destination directory does to files created in it, learnt once per directory.
struct DstDir {
    bool fresh = false;      // made by this copy: nothing is in it yet
    bool defaultAcl = true;  // new files may inherit ACL entries; unknown counts as yes
    bool knownOwner = false; // new files get uid / gid below without a chown
    uid_t uid = 0;
    gid_t gid = 0;
};

bool newerTime(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

bool sameSizeAndTime(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool isBusyForReplace(int err) { return err == EBUSY || err == ETXTBSY || err == EPERM || err == EACCES; }

class Copier {
public:
    // With `plan` the walk only counts what it would do and writes nothing: the same
    // decisions, so a preview cannot drift from the copy.
    Copier(Context& ctx, unsigned mode, IGui* gui, bool copyAcl, CSyCopyPlan* plan)
        : m_ctx(ctx), m_mode(mode), m_gui(gui), m_copyAcl(copyAcl), m_plan(plan) {
        if (!(m_mode & (CM_MISSING | CM_EXISTING))) m_mode |= CM_MISSING | CM_EXISTING;
    }

    bool run(const std::string& src, const std::string& dst) {
        struct stat sst {};
        if (::lstat(src.c_str(), &sst) != 0) throwOsError("lstat", src);
        copyAny({AT_FDCWD, src, src}, sst, {AT_FDCWD, dst, dst}, DstDir{});
        report(dst, true);
        return m_reboot;
    }

private:
    void copyAny(Where src, const struct stat& sst, Where dst, const DstDir& into) {
        struct stat dst_st {};
        bool dexists = !into.fresh && ::fstatat(dst.dir, dst.name.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!dexists && !into.fresh && errno != ENOENT) throwOsError("lstat", dst.full);
        if (dexists && dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino)
            throwInvalid("copy(" + src.full + ", " + dst.full + "): source and destination are the same node");
        if (S_ISDIR(sst.st_mode)) {
            copyDirectory(src, sst, dst, dexists ? &dst_st : nullptr);
            return;
        }
        if (dexists && S_ISDIR(dst_st.st_mode))
            throwOsError("copy", dst.full + " (a directory is in the way of " + src.full + ")", EISDIR);
        if (!wanted(src, sst, dst, dexists ? &dst_st : nullptr)) {
            if (m_plan) ++m_plan->leave;
            return;
        }
        if (m_plan) {
            ++(dexists ? m_plan->replace : m_plan->create);
            if (S_ISREG(sst.st_mode)) m_plan->bytes += std::uint64_t(sst.st_size);
            return;
        }
        if (S_ISREG(sst.st_mode))
            copyFile(src, sst, dst, into, !dexists);
        else
            copySpecial(src, sst, dst);
        ++m_files;
        report(dst.full, false);
    }

    bool wanted(Where src, const struct stat& sst, Where dst, const struct stat* dstSt) {
        if (!dstSt) return m_mode & CM_MISSING;
        if (!(m_mode & CM_EXISTING)) return false;
        bool byTime = m_mode & CM_TIMESTAMP, byVersion = m_mode & CM_VERSION;
        if (!byTime && !byVersion) return true;
        // Same size, same modification time: the copy made before, up to date without
        // reading either file.
        if (byTime && sameSizeAndTime(sst, *dstSt)) return false;
        if (byVersion && S_ISREG(sst.st_mode) && S_ISREG(dstSt->st_mode)) {
            CSyVersionInfo a, b;
            // Only a source with a version needs the destination's.
            if (readPeVersionAt(src.dir, src.name, a) && readPeVersionAt(dst.dir, dst.name, b)) {
                if (a.fileVersionMS != b.fileVersionMS) return a.fileVersionMS > b.fileVersionMS;
                return a.fileVersionLS > b.fileVersionLS;
            }
            if (!byTime) return true;  // a file without a version counts as newer
        }
        return newerTime(sst, *dstSt);
    }

    void copyDirectory(Where src, const struct stat& sst, Where dst, const struct stat* dstSt) {
        bool created = false;
        if (!dstSt) {
            if (m_plan) ++m_plan->directoriesCreated;
            else if (::mkdirat(dst.dir, dst.name.c_str(), 0700) != 0) throwOsError("mkdir", dst.full);
            created = true;
        } else if (!S_ISDIR(dstSt->st_mode)) {
            throwOsError("copy", dst.full + " (not a directory, in the way of " + src.full + ")", ENOTDIR);
        }
        Fd sfd(::openat(src.dir, src.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sfd) throwOsError("open", src.full);
        DstDir into;
        into.fresh = created;
        if (m_plan) {
            // The run sets an existing directory's mode, owner and times to the source's.
            if (dstSt && (m_mode & CM_EXISTING) &&
                ((dstSt->st_mode ^ sst.st_mode) & 07777 || dstSt->st_uid != sst.st_uid || dstSt->st_gid != sst.st_gid ||
                 newerTime(sst, *dstSt) || newerTime(*dstSt, sst)))
                ++m_plan->directoriesUpdated;
            // A planned new directory is not there to open: everything below it is new.
            Fd dfd(created ? -1 : ::openat(dst.dir, dst.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!created && !dfd) throwOsError("open", dst.full);
            copyEntries(src, sfd.get(), dst, dfd.get(), into);
            return;
        }
        Fd dfd(::openat(dst.dir, dst.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dfd) throwOsError("open", dst.full);
        struct stat dirSt {};
        if (::fstat(dfd.get(), &dirSt) != 0) throwOsError("fstat", dst.full);
        // New files belong to us, in the directory's group when it is set-group-ID; trusted
        // only where the file system just gave us a directory of our own (not squashed).
        into.knownOwner = created && dirSt.st_uid == ::geteuid();
        into.uid = dirSt.st_uid;
        into.gid = (dirSt.st_mode & S_ISGID) ? dirSt.st_gid : ::getegid();
        if (m_copyAcl) {
            ssize_t n = ::fgetxattr(dfd.get(), "system.posix_acl_default", nullptr, 0);
            into.defaultAcl = n > 0 || (n < 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
        }
        copyEntries(src, sfd.get(), dst, dfd.get(), into);
        // Owner, mode, ACL and times last: writing the entries changed the times.
        if (created || (m_mode & CM_EXISTING)) applyMeta(sfd.get(), dfd.get(), sst, src.full, dst.full, true, DstDir{});
    }

    void copyEntries(Where src, int sfd, Where dst, int dfd, const DstDir& into) {
        for (const auto& entry : readDirectory(sfd, src.full)) {
            const std::string& n = entry.name;
            std::string s = joinPath(src.full, n);
            struct stat cst {};
            if (::fstatat(sfd, n.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone since the directory was read
                throwOsError("lstat", s);
            }
            if (S_ISDIR(cst.st_mode) && (m_mode & CM_NONRECURSIVE)) continue;
            std::string d = joinPath(dst.full, n);
            copyAny({sfd, n, s}, cst, {dfd, n, d}, into);
        }
    }

    // `into` tells what a new file already has; a directory is always set in full.
    void applyMeta(int sfd, int dfd, const struct stat& sst, const std::string& src, const std::string& dst, bool isDir,
                   const DstDir& into) {
        bool ownerSet = into.knownOwner && sst.st_uid == into.uid && sst.st_gid == into.gid;
        if (!ownerSet && ::fchown(dfd, sst.st_uid, sst.st_gid) != 0 && !(errno == EPERM && ::geteuid() != 0))
            throwOsError("fchown", dst);
        if (::fchmod(dfd, sst.st_mode & 07777) != 0) throwOsError("fchmod", dst);
        if (m_copyAcl) copyAclFd(sfd, dfd, isDir, src, into.defaultAcl);
        struct timespec ts[2] = {sst.st_atim, sst.st_mtim};
        if (::futimens(dfd, ts) != 0) throwOsError("futimens", dst);
    }

    void copyFile(Where src, const struct stat& sst, Where dst, const DstDir& into, bool dstMissing) {
        Fd in(calls().openat(src.dir, src.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!in) throwOsError("open", src.full);
        if (dstMissing && dst.dir != AT_FDCWD && m_tmpfile && copyUnnamed(in.get(), src, sst, dst, into)) return;
        std::string tmp;
        Fd out = createTempBeside(dst, tmp);
        try {
            copyData(in.get(), out.get(), src.full, tmpFull(dst, tmp), std::uint64_t(sst.st_size));
            applyMeta(in.get(), out.get(), sst, src.full, dst.full, false, into);
            if (::close(out.release()) != 0) throwOsError("close", tmpFull(dst, tmp));
            place(dst, tmp);
        } catch (...) {
            ::unlinkat(dst.dir, tmp.c_str(), 0);
            throw;
        }
    }

    // A new file is written unnamed (O_TMPFILE) and linked under its name when complete:
    // nothing partial is ever visible, even after a crash, and it costs no rename.
    // False when the file system cannot, with `in` rewound for the named way.
    bool copyUnnamed(int in, Where src, const struct stat& sst, Where dst, const DstDir& into) {
        Fd out(calls().openat(dst.dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
        if (!out) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwOsError("open", dst.full + " (unnamed)");
            m_tmpfile = false;
            return false;
        }
        copyData(in, out.get(), src.full, dst.full, std::uint64_t(sst.st_size));
        applyMeta(in, out.get(), sst, src.full, dst.full, false, into);
        if (linkFd(out.get(), dst.dir, dst.name) == 0) return true;
        if (errno == EEXIST) {
            // Made by someone else meanwhile: replaced, as a named copy would.
            std::string tmp;
            for (int tries = 0;; ++tries) {
                tmp = tempName(dst);
                if (linkFd(out.get(), dst.dir, tmp) == 0) break;
                if (errno != EEXIST || tries == 100) throwOsError("link", tmpFull(dst, tmp));
            }
            try {
                place(dst, tmp);
            } catch (...) {
                ::unlinkat(dst.dir, tmp.c_str(), 0);
                throw;
            }
            return true;
        }
        // No way to name it here (no /proc, or not allowed): copy the named way from now on.
        if (errno != ENOENT && errno != EPERM && errno != EACCES && errno != EXDEV) throwOsError("link", dst.full);
        m_tmpfile = false;
        if (::lseek(in, 0, SEEK_SET) != 0) throwOsError("lseek", src.full);
        return false;
    }

    // Links an unnamed file's descriptor into a directory. AT_EMPTY_PATH needs
    // CAP_DAC_READ_SEARCH; the /proc form works without it.
    int linkFd(int fd, int dir, const std::string& name) {
        if (m_emptyPathLink) {
            if (calls().linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
            if (errno != ENOENT && errno != EPERM) return -1;
            m_emptyPathLink = false;
        }
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        return calls().linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
    }

    // An O_EXCL temporary file beside the destination, as mkstemp makes it.
    Fd createTempBeside(Where dst, std::string& tmp) {
        for (int tries = 0; tries < 100; ++tries) {
            tmp = tempName(dst);
            int fd = calls().openat(dst.dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) return Fd(fd);
            if (errno != EEXIST) throwOsError("open", tmpFull(dst, tmp));
        }
        throwOsError("open", tmpFull(dst, tmp), EEXIST);
    }

    // Relative to the destination's directory; at the top of the walk a full path.
    static std::string tempName(Where dst) {
        if (dst.dir != AT_FDCWD) return tempFileName(dst.name, "tmp");
        return joinPath(parentOf(dst.full), tempFileName(baseName(dst.full), "tmp"));
    }
    static std::string tmpFull(Where dst, const std::string& tmp) {
        return dst.dir == AT_FDCWD ? tmp : joinPath(parentOf(dst.full), tmp);
    }

    void copySpecial(Where src, const struct stat& sst, Where dst) {
        std::string tmp;
        for (int tries = 0;; ++tries) {
            tmp = tempName(dst);
            int r;
            if (S_ISLNK(sst.st_mode)) {
                std::string target(std::size_t(sst.st_size) + 1, '\0');
                ssize_t n = ::readlinkat(src.dir, src.name.c_str(), target.data(), target.size());
                if (n < 0) throwOsError("readlink", src.full);
                target.resize(std::size_t(n));
                r = ::symlinkat(target.c_str(), dst.dir, tmp.c_str());
            } else {
                r = ::mknodat(dst.dir, tmp.c_str(), sst.st_mode & (S_IFMT | 07777), sst.st_rdev);
            }
            if (r == 0) break;
            if (errno != EEXIST || tries == 100) throwOsError(S_ISLNK(sst.st_mode) ? "symlink" : "mknod", tmpFull(dst, tmp));
        }
        try {
            if (::fchownat(dst.dir, tmp.c_str(), sst.st_uid, sst.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
                !(errno == EPERM && ::geteuid() != 0))
                throwOsError("lchown", tmpFull(dst, tmp));
            // Not a link, so this follows nothing.
            if (!S_ISLNK(sst.st_mode) && ::fchmodat(dst.dir, tmp.c_str(), sst.st_mode & 07777, 0) != 0)
                throwOsError("chmod", tmpFull(dst, tmp));
            struct timespec ts[2] = {sst.st_atim, sst.st_mtim};
            if (::utimensat(dst.dir, tmp.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) throwOsError("utimensat", tmpFull(dst, tmp));
            place(dst, tmp);
        } catch (...) {
            ::unlinkat(dst.dir, tmp.c_str(), 0);
            throw;
        }
    }

    // The rename that makes the copy visible; with CM_WITHREBOOT a destination that
    // cannot be replaced now gets its new content staged for the next restart.
    void place(Where dst, const std::string& tmp) {
        const std::string staged = dst.dir == AT_FDCWD ? stagedPathFor(dst.full) : stagedName(dst.name);
        if (calls().renameat(dst.dir, tmp.c_str(), dst.dir, dst.name.c_str()) == 0) {
            // An older staged replacement would undo this copy at the restart.
            struct stat st {};
            if (::fstatat(dst.dir, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) dropPending(m_ctx, dst.full);
            return;
        }
        int err = errno;
        if (!(m_mode & CM_WITHREBOOT) || !isBusyForReplace(err)) throwOsError("rename", tmpFull(dst, tmp) + " -> " + dst.full, err);
        // One staged file per target: a later copy replaces it instead of adding another.
        if (calls().renameat(dst.dir, tmp.c_str(), dst.dir, staged.c_str()) != 0)
            throwOsError("rename", tmpFull(dst, tmp) + " -> " + tmpFull(dst, staged));
        try {
            recordPending(m_ctx, tmpFull(dst, staged), dst.full);
        } catch (...) {
            ::unlinkat(dst.dir, staged.c_str(), 0);
            throw;
        }
        m_reboot = true;
    }

    void copyData(int in, int out, const std::string& src, const std::string& tmp, std::uint64_t size) {
        std::uint64_t done = 0;
        bool useRange = true;
        while (useRange) {
            ssize_t n = calls().copyFileRange(in, nullptr, out, nullptr, 1u << 30, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Not possible between these files: plain reads and writes, from where we stand.
                if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
                    useRange = false;
                    break;
                }
                throwOsError("copy_file_range", src + " -> " + tmp);
            }
            if (n == 0) return;
            done += std::uint64_t(n);
            // The size seen at the start is the copy's: no extra call to hear the end.
            if (done >= size) return;
            progressBytes(src, done, size);
        }
        static thread_local std::vector<char> buf(256 * 1024);
        for (;;) {
            ssize_t n = calls().read(in, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throwOsError("read", src);
            }
            if (n == 0) return;
            for (ssize_t off = 0; off < n;) {
                ssize_t w = calls().write(out, buf.data() + off, std::size_t(n - off));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    throwOsError("write", tmp);
                }
                off += w;
            }
            done += std::uint64_t(n);
            progressBytes(src, done, size);
        }
    }

    void progressBytes(const std::string& src, std::uint64_t done, std::uint64_t total) {
        if (!m_gui || total < (16u << 20)) return;
        if (!due()) return;
        m_gui->progress(u16(src), done, total);
    }

    void report(const std::string& path, bool final) {
        if (!m_gui) return;
        if (!final && !due()) return;
        m_gui->progress(u16(path), m_files, 0);
    }

    bool due() {
        auto now = std::chrono::steady_clock::now();
        if (now - m_last < std::chrono::milliseconds(100)) return false;
        m_last = now;
        return true;
    }

    Context& m_ctx;
    unsigned m_mode;
    IGui* m_gui;
    bool m_copyAcl;
    CSyCopyPlan* m_plan;
    bool m_reboot = false;
    bool m_tmpfile = true;        // O_TMPFILE works here, as far as we know
    bool m_emptyPathLink = true;  // linkat(AT_EMPTY_PATH) is allowed, as far as we know
    std::uint64_t m_files = 0;
    std::chrono::steady_clock::time_point m_last{};
};

// Same types, same sizes, same link targets: the copy is complete.
void verifyCopy(const std::string& src, const std::string& dst) {
    struct stat a {}, b {};
    if (::lstat(src.c_str(), &a) != 0) throwOsError("lstat", src);
    if (::lstat(dst.c_str(), &b) != 0) throwOsError("lstat", dst);
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT) || (S_ISREG(a.st_mode) && a.st_size != b.st_size))
        throwOsError("verify", dst + " differs from " + src, EIO);
    if (!S_ISDIR(a.st_mode)) return;
    DIR* d = ::opendir(src.c_str());
    if (!d) throwOsError("opendir", src);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& n : names) verifyCopy(joinPath(src, n), joinPath(dst, n));
}

}  // namespace

bool copyTree(Context& ctx, const std::string& src, const std::string& dstIn, unsigned mode, IGui* gui, bool copyAcl,
              CSyCopyPlan* plan) {
    struct stat sst {};
    if (::lstat(src.c_str(), &sst) != 0) throwOsError("lstat", src);
    std::string dst = dstIn;
    struct stat dst_st {};
    if (!S_ISDIR(sst.st_mode) && ::stat(dst.c_str(), &dst_st) == 0 && S_ISDIR(dst_st.st_mode)) dst = joinPath(dst, baseName(src));
    if (S_ISDIR(sst.st_mode) && (dst == src || dst.compare(0, src.size() + 1, src + "/") == 0 || src == "/"))
        throwInvalid("copy(" + src + ", " + dst + "): a directory cannot be copied into itself");
    return Copier(ctx, mode, gui, copyAcl, plan).run(src, dst);
}

void moveNode(Context& ctx, const std::string& src, const std::string& dst) {
    if (::rename(src.c_str(), dst.c_str()) == 0) return;
    if (errno != EXDEV) throwOsError("rename", src + " -> " + dst);
    // Another file system: copy, check the copy, and only then remove the source.
    copyTree(ctx, src, dst, CM_MISSING | CM_EXISTING, nullptr);
    verifyCopy(src, dst);
    removeTree(src);
}

}  // namespace syslib::fs
