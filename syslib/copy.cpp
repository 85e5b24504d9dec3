// Copies and moves. A failure never leaves a partial destination file behind: each file
// is written under a temporary name beside its destination and renamed over it when
// complete, after one flush for a batch of files, so that a crash cannot leave an empty
// file under a final name either. Inside a staged tree, flushed as a whole before its one
// rename, a new file is written unnamed and linked in instead.
//
// The walk works on open directories: every entry is reached by its name relative to its
// directory's descriptor, so the kernel resolves one component instead of the whole path
// for each stat, open and rename, and a directory replaced by a link during the walk is
// never followed. Full paths are kept only for messages and pending replacements.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>

#include "host/gui.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {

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
    dev_t dev = 0;           // the file system it is on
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
    // `flushFiles` false: the caller flushes the whole tree before it publishes it.
    Copier(Context& ctx, unsigned mode, IGui* gui, bool copyAcl, CSyCopyPlan* plan = nullptr, bool flushFiles = true)
        : m_ctx(ctx), m_mode(mode), m_progress(gui ? &gui->progress() : nullptr), m_copyAcl(copyAcl), m_plan(plan),
          m_flushFiles(flushFiles) {
        if (!(m_mode & (CM_MISSING | CM_EXISTING))) m_mode |= CM_MISSING | CM_EXISTING;
    }

    bool run(const std::string& src, const std::string& dst) {
        struct stat sst {};
        if (sys::lstat(src.c_str(), &sst) != 0) throwOsError("lstat", src);
        // The total from the listings alone: a stat per file would cost more than the bar is worth.
        const bool dir = S_ISDIR(sst.st_mode);
        CProgressTask task(m_progress, u"copy", IProgress::FILES,
                           m_progress && m_progress->wanted() ? countTreeNodes(src, !(m_mode & CM_NONRECURSIVE)) : 0,
                           dir ? 0 : std::uint64_t(sst.st_size));
        try {
            copyAny({AT_FDCWD, src, src}, sst, {AT_FDCWD, dst, dst}, DstDir{});
            publishWaiting();
        } catch (...) {
            dropWaiting();
            throw;
        }
        return m_reboot;
    }

private:
    void copyAny(Where src, const struct stat& sst, Where dst, const DstDir& into) {
        struct stat dst_st {};
        bool dexists = !into.fresh && sys::fstatat(dst.dir, dst.name.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) == 0;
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
            return report(dst.full, 0);
        }
        if (m_plan) {
            ++(dexists ? m_plan->replace : m_plan->create);
            if (S_ISREG(sst.st_mode)) m_plan->bytes += std::uint64_t(sst.st_size);
            return;
        }
        m_at = &dst.full;
        if (S_ISREG(sst.st_mode))
            copyFile(src, sst, dst, into, !dexists);
        else
            copySpecial(src, sst, dst);
        report(dst.full, S_ISREG(sst.st_mode) ? std::uint64_t(sst.st_size) : 0);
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
            else if (sys::mkdirat(dst.dir, dst.name.c_str(), 0700) != 0) throwOsError("mkdir", dst.full);
            created = true;
        } else if (!S_ISDIR(dstSt->st_mode)) {
            throwOsError("copy", dst.full + " (not a directory, in the way of " + src.full + ")", ENOTDIR);
        }
        Fd sfd(sys::openat(src.dir, src.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
            Fd dfd(created ? -1 : sys::openat(dst.dir, dst.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!created && !dfd) throwOsError("open", dst.full);
            copyEntries(src, sfd.get(), dst, dfd.get(), into);
            return;
        }
        Fd dfd(sys::openat(dst.dir, dst.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dfd) throwOsError("open", dst.full);
        m_dirs.push_back({});
        struct Leave {
            std::vector<Dir>& dirs;
            ~Leave() { dirs.pop_back(); }
        } leave{m_dirs};
        // A tree made under a hidden name is held as its writer's while it is built.
        if (created && dst.dir == AT_FDCWD) {
            m_topLock.reset(sys::fcntl(dfd.get(), F_DUPFD_CLOEXEC, 0));
            if (!m_topLock) throwOsError("fcntl", dst.full);
            holdTemporary(m_topLock.get());
        }
        struct stat dirSt {};
        if (sys::fstat(dfd.get(), &dirSt) != 0) throwOsError("fstat", dst.full);
        // New files belong to us, in the directory's group when it is set-group-ID; trusted
        // only where the file system just gave us a directory of our own (not squashed).
        into.knownOwner = created && dirSt.st_uid == sys::geteuid();
        into.dev = dirSt.st_dev;
        into.uid = dirSt.st_uid;
        into.gid = (dirSt.st_mode & S_ISGID) ? dirSt.st_gid : sys::getegid();
        if (m_copyAcl) {
            ssize_t n = sys::fgetxattr(dfd.get(), "system.posix_acl_default", nullptr, 0);
            into.defaultAcl = n > 0 || (n < 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
        }
        copyEntries(src, sfd.get(), dst, dfd.get(), into);
        // Owner, mode, ACL and times last: writing the entries changed the times.
        if (created || (m_mode & CM_EXISTING)) {
            applyMeta(sfd.get(), dfd.get(), sst, src.full, dst.full, true, DstDir{});
            if (m_dirs.back().held) m_dirTimes.push_back({m_dirs.back().held, {sst.st_atim, sst.st_mtim}, dst.full});
        }
    }

    void copyEntries(Where src, int sfd, Where dst, int dfd, const DstDir& into) {
        const std::vector<DirEntry> entries = readDirectory(sfd, src.full);
        if (!into.fresh && !m_plan) m_dirs.back().sweepFor = &entries;
        for (const auto& entry : entries) {
            const std::string& n = entry.name;
            std::string s = joinPath(src.full, n);
            struct stat cst {};
            if (sys::fstatat(sfd, n.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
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
        if (!ownerSet && sys::fchown(dfd, sst.st_uid, sst.st_gid) != 0 && !(errno == EPERM && sys::geteuid() != 0))
            throwOsError("fchown", dst);
        if (sys::fchmod(dfd, sst.st_mode & 07777) != 0) throwOsError("fchmod", dst);
        if (m_copyAcl) copyAclFd(sfd, dfd, isDir, src, into.defaultAcl);
        struct timespec ts[2] = {sst.st_atim, sst.st_mtim};
        if (sys::futimens(dfd, ts) != 0) throwOsError("futimens", dst);
    }

    void copyFile(Where src, const struct stat& sst, Where dst, const DstDir& into, bool dstMissing) {
        Fd in(sys::openat(src.dir, src.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!in) throwOsError("open", src.full);
        // Inside a tree the caller flushes as a whole, a new file is written unnamed and
        // linked at once; elsewhere every file waits under its temporary name for the flush.
        if (!m_flushFiles && dstMissing && dst.dir != AT_FDCWD && m_tmpfile && copyUnnamed(in.get(), src, sst, dst, into))
            return;
        std::string tmp;
        Fd out = createTempBeside(dst, tmp);
        try {
            copyData(in.get(), out.get(), src.full, tmpFull(dst, tmp), std::uint64_t(sst.st_size));
            applyMeta(in.get(), out.get(), sst, src.full, dst.full, false, into);
            if (m_flushFiles) return waitForFlush(std::move(out), dst, tmp, into);
            out.closeChecked(tmpFull(dst, tmp));
            place(dst, tmp);
        } catch (...) {
            sys::unlinkat(dst.dir, tmp.c_str(), 0);
            throw;
        }
    }

    // Files written but not yet named, for one flush of many before their renames: a
    // crash never leaves an empty or partial file under a destination's name, and the
    // disk is waited for once per batch instead of once per file.
    struct Waiting {
        Fd out;
        std::shared_ptr<Fd> dir;  // null: AT_FDCWD
        dev_t dev;
        std::string tmp, name, full;
        int dirFd() const { return dir ? dir->get() : AT_FDCWD; }
    };
    // Each waiting file holds a descriptor (and its lock) until the flush. Every flush waits
    // for a journal commit, so the fewer the better: a quarter of the descriptors the
    // process may open, 256 to 8192 files a batch.
    static std::size_t waitingMax() {
        static const std::size_t max = [] {
            rlimit rl{};
            if (sys::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return std::size_t(256);
            return std::clamp<std::size_t>(rl.rlim_cur / 4, 256, 8192);
        }();
        return max;
    }

    void waitForFlush(Fd out, Where dst, const std::string& tmp, const DstDir& into) {
        std::shared_ptr<Fd> dir;
        if (dst.dir != AT_FDCWD) {
            // The directory outlives the walk's own descriptor of it until the renames.
            std::shared_ptr<Fd>& held = m_dirs.back().held;
            if (!held) {
                held = std::make_shared<Fd>(sys::fcntl(dst.dir, F_DUPFD_CLOEXEC, 0));
                if (!*held) throwOsError("fcntl", parentOf(dst.full));
            }
            dir = held;
        }
        m_waiting.push_back({std::move(out), std::move(dir), into.dev, tmp, dst.name, dst.full});
        if (m_waiting.size() >= waitingMax()) publishWaiting();
    }

    void publishWaiting() {
        if (m_waiting.empty()) return;
        // One file: its own data. More: each file system they are on, once.
        if (m_waiting.size() == 1) {
            const Waiting& w = m_waiting.front();
            if (sys::fdatasync(w.out.get()) != 0) throwOsError("fdatasync", tmpFull({w.dirFd(), w.name, w.full}, w.tmp));
        } else {
            std::vector<dev_t> done;
            for (const Waiting& w : m_waiting) {
                if (std::find(done.begin(), done.end(), w.dev) != done.end()) continue;
                if (sys::syncfs(w.out.get()) != 0) throwOsError("syncfs", tmpFull({w.dirFd(), w.name, w.full}, w.tmp));
                done.push_back(w.dev);
            }
        }
        while (!m_waiting.empty()) {
            Waiting& w = m_waiting.front();
            const Where dst{w.dirFd(), w.name, w.full};
            w.out.closeChecked(tmpFull(dst, w.tmp));
            place(dst, w.tmp);
            m_waiting.pop_front();
        }
        // The renames changed the times of their directories, set to the source's before.
        for (const DirTimes& d : m_dirTimes)
            if (sys::futimens(d.dir->get(), d.times) != 0) throwOsError("futimens", d.full);
        m_dirTimes.clear();
    }

    void dropWaiting() {
        for (Waiting& w : m_waiting) {
            w.out.reset();
            sys::unlinkat(w.dirFd(), w.tmp.c_str(), 0);
        }
        m_waiting.clear();
    }

    // A new file is written unnamed (O_TMPFILE) and linked under its name when complete:
    // nothing partial is ever visible, even after a crash, and it costs no rename.
    // False when the file system cannot, with `in` rewound for the named way.
    bool copyUnnamed(int in, Where src, const struct stat& sst, Where dst, const DstDir& into) {
        Fd out(sys::openat(dst.dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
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
            holdTemporary(out.get());
            std::string tmp;
            for (int tries = 0;; ++tries) {
                tmp = tempName(dst);
                if (linkFd(out.get(), dst.dir, tmp) == 0) break;
                if (errno != EEXIST || tries == 100) throwOsError("link", tmpFull(dst, tmp));
            }
            try {
                place(dst, tmp);
            } catch (...) {
                sys::unlinkat(dst.dir, tmp.c_str(), 0);
                throw;
            }
            return true;
        }
        // No way to name it here (no /proc, or not allowed): copy the named way from now on.
        if (errno != ENOENT && errno != EPERM && errno != EACCES && errno != EXDEV) throwOsError("link", dst.full);
        m_tmpfile = false;
        if (sys::lseek(in, 0, SEEK_SET) != 0) throwOsError("lseek", src.full);
        return false;
    }

    // Links an unnamed file's descriptor into a directory. AT_EMPTY_PATH needs
    // CAP_DAC_READ_SEARCH; the /proc form works without it.
    int linkFd(int fd, int dir, const std::string& name) {
        if (m_emptyPathLink) {
            if (sys::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
            if (errno != ENOENT && errno != EPERM) return -1;
            m_emptyPathLink = false;
        }
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        return sys::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW);
    }

    // An O_EXCL temporary file beside the destination, as mkstemp makes it, held as ours.
    Fd createTempBeside(Where dst, std::string& tmp) {
        if (dst.dir != AT_FDCWD && m_dirs.back().sweepFor) {
            // Temporaries of these entries left by a copy that was killed; looked for only
            // where something is written, so a pass that changes nothing reads no more.
            std::set<std::string> stems;
            for (const auto& e : *m_dirs.back().sweepFor) stems.insert(tempStem(e.name));
            removeStaleTemporaries(dst.dir, parentOf(dst.full), [&](const std::string& s) { return stems.count(s) != 0; },
                                   {"tmp"});
            m_dirs.back().sweepFor = nullptr;
        }
        for (int tries = 0; tries < 100; ++tries) {
            tmp = tempName(dst);
            Fd fd(sys::openat(dst.dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (fd && holdTemporary(fd.get())) return fd;
            if (!fd && errno != EEXIST) throwOsError("open", tmpFull(dst, tmp));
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
                ssize_t n = sys::readlinkat(src.dir, src.name.c_str(), target.data(), target.size());
                if (n < 0) throwOsError("readlink", src.full);
                target.resize(std::size_t(n));
                r = sys::symlinkat(target.c_str(), dst.dir, tmp.c_str());
            } else {
                r = sys::mknodat(dst.dir, tmp.c_str(), sst.st_mode & (S_IFMT | 07777), sst.st_rdev);
            }
            if (r == 0) break;
            if (errno != EEXIST || tries == 100) throwOsError(S_ISLNK(sst.st_mode) ? "symlink" : "mknod", tmpFull(dst, tmp));
        }
        try {
            if (sys::fchownat(dst.dir, tmp.c_str(), sst.st_uid, sst.st_gid, AT_SYMLINK_NOFOLLOW) != 0 &&
                !(errno == EPERM && sys::geteuid() != 0))
                throwOsError("lchown", tmpFull(dst, tmp));
            // Not a link, so this follows nothing.
            if (!S_ISLNK(sst.st_mode) && sys::fchmodat(dst.dir, tmp.c_str(), sst.st_mode & 07777, 0) != 0)
                throwOsError("chmod", tmpFull(dst, tmp));
            struct timespec ts[2] = {sst.st_atim, sst.st_mtim};
            if (sys::utimensat(dst.dir, tmp.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) throwOsError("utimensat", tmpFull(dst, tmp));
            place(dst, tmp);
        } catch (...) {
            sys::unlinkat(dst.dir, tmp.c_str(), 0);
            throw;
        }
    }

    // The rename that makes the copy visible; with CM_WITHREBOOT a destination that
    // cannot be replaced now gets its new content staged for the next restart.
    void place(Where dst, const std::string& tmp) {
        const std::string staged = dst.dir == AT_FDCWD ? stagedPathFor(dst.full) : stagedName(dst.name);
        if (sys::renameat(dst.dir, tmp.c_str(), dst.dir, dst.name.c_str()) == 0) {
            // An older staged replacement would undo this copy at the restart.
            struct stat st {};
            if (sys::fstatat(dst.dir, staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) dropPending(m_ctx, dst.full);
            return;
        }
        int err = errno;
        if (!(m_mode & CM_WITHREBOOT) || !isBusyForReplace(err)) throwOsError("rename", tmpFull(dst, tmp) + " -> " + dst.full, err);
        // One staged file per target: a later copy replaces it instead of adding another.
        if (sys::renameat(dst.dir, tmp.c_str(), dst.dir, staged.c_str()) != 0)
            throwOsError("rename", tmpFull(dst, tmp) + " -> " + tmpFull(dst, staged));
        try {
            recordPending(m_ctx, tmpFull(dst, staged), dst.full);
        } catch (...) {
            sys::unlinkat(dst.dir, staged.c_str(), 0);
            throw;
        }
        m_reboot = true;
    }

    void copyData(int in, int out, const std::string& src, const std::string& tmp, std::uint64_t size) {
        std::uint64_t done = 0;
        bool useRange = true;
        while (useRange) {
            ssize_t n = sys::copyFileRange(in, nullptr, out, nullptr, 1u << 30, 0);
            if (n < 0) {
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
            progressBytes(done);
        }
        static thread_local std::vector<char> buf(256 * 1024);
        for (;;) {
            ssize_t n = sys::read(in, buf.data(), buf.size());
            if (n < 0) throwOsError("read", src);
            if (n == 0) return;
            for (ssize_t off = 0; off < n;) {
                ssize_t w = sys::write(out, buf.data() + off, std::size_t(n - off));
                if (w < 0) throwOsError("write", tmp);
                off += w;
            }
            done += std::uint64_t(n);
            progressBytes(done);
        }
    }

    // Bytes of a large file as they are written; the rest of the file when it is done.
    void progressBytes(std::uint64_t done) {
        if (!m_progress) return;
        if (m_progress->advance(0, done - m_fileBytes)) m_progress->current(u16(*m_at));
        m_fileBytes = done;
    }

    void report(const std::string& dst, std::uint64_t size) {
        if (!m_progress) return;
        if (m_progress->advance(1, size - std::min(size, m_fileBytes))) m_progress->current(u16(dst));
        m_fileBytes = 0;
    }

    Context& m_ctx;
    unsigned m_mode;
    IProgress* m_progress;
    const std::string* m_at = nullptr;  // the destination being written, for progress
    std::uint64_t m_fileBytes = 0;      // of it reported so far
    bool m_copyAcl;
    CSyCopyPlan* m_plan;
    bool m_flushFiles;
    std::deque<Waiting> m_waiting;
    struct Dir {
        std::shared_ptr<Fd> held;                         // once files wait in it
        const std::vector<DirEntry>* sweepFor = nullptr;  // the entries whose stale temporaries go
    };
    std::vector<Dir> m_dirs;  // the destination directories the walk is in
    struct DirTimes {
        std::shared_ptr<Fd> dir;
        struct timespec times[2];
        std::string full;
    };
    std::vector<DirTimes> m_dirTimes;  // to set again after the renames
    Fd m_topLock;  // on a new top directory, until the copier goes
    bool m_reboot = false;
    bool m_tmpfile = true;        // O_TMPFILE works here, as far as we know
    bool m_emptyPathLink = true;  // linkat(AT_EMPTY_PATH) is allowed, as far as we know
};

// Same types, same sizes, same link targets: the copy is complete.
void verifyCopy(const std::string& src, const std::string& dst) {
    struct stat a {}, b {};
    if (sys::lstat(src.c_str(), &a) != 0) throwOsError("lstat", src);
    if (sys::lstat(dst.c_str(), &b) != 0) throwOsError("lstat", dst);
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT) || (S_ISREG(a.st_mode) && a.st_size != b.st_size))
        throwOsError("verify", dst + " differs from " + src, EIO);
    if (!S_ISDIR(a.st_mode)) return;
    Fd d(sys::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!d) throwOsError("open", src);
    for (const auto& e : readDirectory(d.get(), src)) verifyCopy(joinPath(src, e.name), joinPath(dst, e.name));
}

// Everything written below `staged` reaches the disk before the rename that publishes it:
// one syncfs for the whole tree costs far less than a flush per file. Then the rename
// itself is made durable by flushing the directory it happened in.
void flushStaged(const std::string& staged) {
    // Through its directory: the staged node may be a link or a special file.
    const std::string dir = parentOf(staged);
    Fd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwOsError("open", dir);
    if (sys::syncfs(fd.get()) != 0) throwOsError("syncfs", staged);
}

void removeStaged(const std::string& staged) {
    struct stat st {};
    try {
        if (sys::lstat(staged.c_str(), &st) == 0) removeTree(staged);
    } catch (const ESyException&) {
        // the copy's own failure is the one to report
    }
}

// A copy under a hidden name beside `dst`, flushed and renamed into place; on failure
// the staged copy goes and `dst` is as it was. A new tree never lands over a node that
// appeared meanwhile; a move's copy is checked and replaces `dst` as its rename would.
enum class eStaged { newTree, move };
void copyToStaged(Context& ctx, const std::string& src, const std::string& dst, unsigned mode, IGui* gui, bool copyAcl,
                  eStaged kind) {
    removeStaleTemporariesOf(dst, {"stage", "tmp"});
    const std::string staged = siblingTempName(dst, "stage");
    // Lives until the rename: it holds the staged tree as ours. One flush for the tree below.
    Copier copier(ctx, mode & ~unsigned(CM_WITHREBOOT), gui, copyAcl, nullptr, false);
    try {
        // Progress names the target the caller asked for, never the hidden name.
        std::optional<CProgressShowAs> names;
        if (gui) names.emplace(gui->progress(), u16(staged), u16(dst));
        copier.run(src, staged);
        if (kind == eStaged::move) verifyCopy(src, staged);
        flushStaged(staged);
        if (kind == eStaged::move) {
            if (sys::rename(staged.c_str(), dst.c_str()) != 0) throwOsError("rename", staged + " -> " + dst);
        } else if (sys::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) != 0) {
            // A file system without RENAME_NOREPLACE: a plain rename, after the check above.
            if (errno != EINVAL || sys::rename(staged.c_str(), dst.c_str()) != 0)
                throwOsError("rename", staged + " -> " + dst);
        }
    } catch (...) {
        removeStaged(staged);
        throw;
    }
    flushDirectoryOf(dst);
}

// A new tree is built under a hidden name and renamed into place, never over a tree
// that appeared meanwhile. Nothing in a fresh tree can be busy, so no replacement is
// left for a restart: every failure is one, and the staged tree goes with it.
bool copyStaged(Context& ctx, const std::string& src, const std::string& dst, unsigned mode, IGui* gui, bool copyAcl) {
    copyToStaged(ctx, src, dst, mode, gui, copyAcl, eStaged::newTree);
    return false;
}

}  // namespace

bool copyTree(Context& ctx, const std::string& src, const std::string& dstIn, unsigned mode, IGui* gui, bool copyAcl,
              CSyCopyPlan* plan) {
    struct stat sst {};
    if (sys::lstat(src.c_str(), &sst) != 0) throwOsError("lstat", src);
    std::string dst = dstIn;
    struct stat dst_st {};
    if (!S_ISDIR(sst.st_mode) && sys::stat(dst.c_str(), &dst_st) == 0 && S_ISDIR(dst_st.st_mode)) dst = joinPath(dst, baseName(src));
    if (S_ISDIR(sst.st_mode) && (dst == src || dst.compare(0, src.size() + 1, src + "/") == 0 || src == "/"))
        throwInvalid("copy(" + src + ", " + dst + "): a directory cannot be copied into itself");
    if (plan) return Copier(ctx, mode, gui, copyAcl, plan).run(src, dst);
    removeStaleTemporariesOf(dst, {"tmp"});
    if ((mode & CM_STAGED) && S_ISDIR(sst.st_mode)) {
        if (sys::lstat(dst.c_str(), &dst_st) == 0) return Copier(ctx, mode, gui, copyAcl).run(src, dst);
        if (errno != ENOENT) throwOsError("lstat", dst);
        return copyStaged(ctx, src, dst, mode, gui, copyAcl);
    }
    return Copier(ctx, mode, gui, copyAcl).run(src, dst);
}

void flushDirectoryOf(const std::string& path) {
    const std::string dir = parentOf(path);
    Fd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwOsError("open", dir);
    if (sys::fsync(fd.get()) != 0) throwOsError("fsync", dir);
}

void copyUnflushed(Context& ctx, const std::string& src, const std::string& staged, const std::function<void()>& publish) {
    Copier copier(ctx, CM_MISSING, nullptr, true, nullptr, false);
    copier.run(src, staged);
    flushStaged(staged);
    publish();
}

namespace {
// rename() leaves two names of one file as they are and reports success: the move then
// takes the source's name away itself. True when that case was handled.
bool moveOntoOtherName(const std::string& src, const std::string& dst) {
    struct stat s {}, d {};
    if (sys::lstat(src.c_str(), &s) != 0 || sys::lstat(dst.c_str(), &d) != 0) return false;
    if (s.st_dev != d.st_dev || s.st_ino != d.st_ino || S_ISDIR(s.st_mode)) return false;
    struct stat sp {}, dp {};
    const std::string srcDir = parentOf(src), dstDir = parentOf(dst);
    if (sys::stat(srcDir.c_str(), &sp) != 0) throwOsError("stat", srcDir);
    if (sys::stat(dstDir.c_str(), &dp) != 0) throwOsError("stat", dstDir);
    // One name reached two ways: already where it is to be.
    if (sp.st_dev == dp.st_dev && sp.st_ino == dp.st_ino && baseName(src) == baseName(dst)) return true;
    if (sys::unlink(src.c_str()) != 0) throwOsError("unlink", src);
    return true;
}
}  // namespace

void moveNode(Context& ctx, const std::string& src, const std::string& dst) {
    if (moveOntoOtherName(src, dst)) return;
    if (sys::rename(src.c_str(), dst.c_str()) == 0) return;
    if (errno != EXDEV) throwOsError("rename", src + " -> " + dst);
    // Another file system: all or nothing, as the rename would have been. The copy is
    // made and checked under a hidden name, flushed and renamed over the destination as
    // the rename would have replaced it; only then is the source removed.
    copyToStaged(ctx, src, dst, CM_MISSING | CM_EXISTING, nullptr, true, eStaged::move);
    try {
        removeTree(src);
    } catch (const ESyException& e) {
        throw ESyException(e.kind(), e.error(),
                           u16("move(" + src + " -> " + dst + "): " + dst + " holds the whole copy, but " + src +
                               " could not be removed and is left in part: ") + e.getText());
    }
}

}  // namespace syslib::fs
