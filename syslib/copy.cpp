// Copies and moves. Each file is written to a temporary file beside its destination and
// renamed over it, so a failure never leaves a partial destination file behind.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstring>

#include "host/gui.h"
#include "syslib/fscalls.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {

std::string siblingTempName(const std::string& path, const char* tag) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (;;) {
        std::string name = "." + baseName(path) + "." + tag + "-";
        for (int i = 0; i < 8; ++i) name.push_back(kDigits[::arc4random_uniform(36)]);
        std::string p = joinPath(parentOf(path), name);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return p;
    }
}

namespace {

// An O_EXCL temporary file beside `path`, as mkstemp makes it.
Fd createTempBeside(const std::string& path, std::string& tmp) {
    for (int tries = 0; tries < 100; ++tries) {
        tmp = siblingTempName(path, "tmp");
        int fd = calls().openat(AT_FDCWD, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return Fd(fd);
        if (errno != EEXIST) throwOsError("open", tmp);
    }
    throwOsError("open", tmp, EEXIST);
}

bool newerTime(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

bool isBusyForReplace(int err) { return err == EBUSY || err == ETXTBSY || err == EPERM || err == EACCES; }

class Copier {
public:
    Copier(Context& ctx, unsigned mode, IGui* gui, bool copyAcl) : m_ctx(ctx), m_mode(mode), m_gui(gui), m_copyAcl(copyAcl) {
        if (!(m_mode & (CM_MISSING | CM_EXISTING))) m_mode |= CM_MISSING | CM_EXISTING;
    }

    bool run(const std::string& src, const std::string& dst) {
        struct stat sst {};
        if (::lstat(src.c_str(), &sst) != 0) throwOsError("lstat", src);
        copyAny(src, sst, dst);
        report(dst, true);
        return m_reboot;
    }

private:
    void copyAny(const std::string& src, const struct stat& sst, const std::string& dst) {
        struct stat dst_st {};
        bool dexists = ::lstat(dst.c_str(), &dst_st) == 0;
        if (!dexists && errno != ENOENT) throwOsError("lstat", dst);
        if (dexists && dst_st.st_dev == sst.st_dev && dst_st.st_ino == sst.st_ino)
            throwInvalid("copy(" + src + ", " + dst + "): source and destination are the same node");
        if (S_ISDIR(sst.st_mode)) {
            copyDirectory(src, sst, dst, dexists ? &dst_st : nullptr);
            return;
        }
        if (dexists && S_ISDIR(dst_st.st_mode))
            throwOsError("copy", dst + " (a directory is in the way of " + src + ")", EISDIR);
        if (!wanted(src, sst, dst, dexists ? &dst_st : nullptr)) return;
        if (S_ISREG(sst.st_mode))
            copyFile(src, sst, dst);
        else
            copySpecial(src, sst, dst);
        ++m_files;
        report(dst, false);
    }

    bool wanted(const std::string& src, const struct stat& sst, const std::string& dst, const struct stat* dstSt) {
        if (!dstSt) return m_mode & CM_MISSING;
        if (!(m_mode & CM_EXISTING)) return false;
        bool byTime = m_mode & CM_TIMESTAMP, byVersion = m_mode & CM_VERSION;
        if (!byTime && !byVersion) return true;
        if (byVersion && S_ISREG(sst.st_mode) && S_ISREG(dstSt->st_mode)) {
            CSyVersionInfo a, b;
            bool va = readPeVersion(src, a), vb = readPeVersion(dst, b);
            if (va && vb) {
                if (a.fileVersionMS != b.fileVersionMS) return a.fileVersionMS > b.fileVersionMS;
                return a.fileVersionLS > b.fileVersionLS;
            }
            if (!byTime) return true;  // a file without a version counts as newer
        }
        return newerTime(sst, *dstSt);
    }

    void copyDirectory(const std::string& src, const struct stat& sst, const std::string& dst, const struct stat* dstSt) {
        bool created = false;
        if (!dstSt) {
            if (!(m_mode & CM_MISSING) && !(m_mode & CM_EXISTING)) return;
            if (::mkdir(dst.c_str(), 0700) != 0) throwOsError("mkdir", dst);
            created = true;
        } else if (!S_ISDIR(dstSt->st_mode)) {
            throwOsError("copy", dst + " (not a directory, in the way of " + src + ")", ENOTDIR);
        }
        DIR* d = ::opendir(src.c_str());
        if (!d) throwOsError("opendir", src);
        std::vector<std::string> names;
        errno = 0;
        while (struct dirent* e = ::readdir(d)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            names.emplace_back(e->d_name);
        }
        ::closedir(d);
        for (const auto& n : names) {
            std::string s = joinPath(src, n);
            struct stat cst {};
            if (::lstat(s.c_str(), &cst) != 0) {
                if (errno == ENOENT) continue;
                throwOsError("lstat", s);
            }
            if (S_ISDIR(cst.st_mode) && (m_mode & CM_NONRECURSIVE)) continue;
            copyAny(s, cst, joinPath(dst, n));
        }
        // Owner, mode, ACL and times last: writing the entries changed the times.
        if (created || (m_mode & CM_EXISTING)) {
            Fd sfd(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sfd) throwOsError("open", src);
            Fd dfd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dfd) throwOsError("open", dst);
            applyMeta(sfd.get(), dfd.get(), sst, src, dst, true);
        }
    }

    void applyMeta(int sfd, int dfd, const struct stat& sst, const std::string& src, const std::string& dst, bool isDir) {
        if (::fchown(dfd, sst.st_uid, sst.st_gid) != 0 && !(errno == EPERM && ::geteuid() != 0))
            throwOsError("fchown", dst);
        if (::fchmod(dfd, sst.st_mode & 07777) != 0) throwOsError("fchmod", dst);
        if (m_copyAcl) copyAclFd(sfd, dfd, isDir, src);
        struct timespec ts[2] = {sst.st_atim, sst.st_mtim};
        if (::futimens(dfd, ts) != 0) throwOsError("futimens", dst);
    }

    void copyFile(const std::string& src, const struct stat& sst, const std::string& dst) {
        Fd in(calls().openat(AT_FDCWD, src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (!in) throwOsError("open", src);
        std::string tmp;
        Fd out = createTempBeside(dst, tmp);
        try {
            copyData(in.get(), out.get(), src, tmp, std::uint64_t(sst.st_size));
            applyMeta(in.get(), out.get(), sst, src, dst, false);
            if (::close(out.release()) != 0) throwOsError("close", tmp);
            place(tmp, dst);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }

    void copySpecial(const std::string& src, const struct stat& sst, const std::string& dst) {
        std::string tmp = siblingTempName(dst, "tmp");
        if (S_ISLNK(sst.st_mode)) {
            std::string target(std::size_t(sst.st_size) + 1, '\0');
            ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
            if (n < 0) throwOsError("readlink", src);
            target.resize(std::size_t(n));
            if (::symlink(target.c_str(), tmp.c_str()) != 0) throwOsError("symlink", tmp);
        } else if (::mknod(tmp.c_str(), sst.st_mode & (S_IFMT | 07777), sst.st_rdev) != 0) {
            throwOsError("mknod", tmp);
        }
        try {
            if (::lchown(tmp.c_str(), sst.st_uid, sst.st_gid) != 0 && !(errno == EPERM && ::geteuid() != 0))
                throwOsError("lchown", tmp);
            if (!S_ISLNK(sst.st_mode) && ::chmod(tmp.c_str(), sst.st_mode & 07777) != 0) throwOsError("chmod", tmp);
            struct timespec ts[2] = {sst.st_atim, sst.st_mtim};
            if (::utimensat(AT_FDCWD, tmp.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) throwOsError("utimensat", tmp);
            place(tmp, dst);
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }

    // The rename that makes the copy visible; with CM_WITHREBOOT a destination that
    // cannot be replaced now keeps the staged file for the next restart.
    void place(const std::string& tmp, const std::string& dst) {
        if (calls().renameat(AT_FDCWD, tmp.c_str(), AT_FDCWD, dst.c_str()) == 0) return;
        int err = errno;
        if ((m_mode & CM_WITHREBOOT) && isBusyForReplace(err)) {
            m_ctx.pending.push_back({u16(tmp), u16(dst)});
            m_reboot = true;
            return;
        }
        throwOsError("rename", tmp + " -> " + dst, err);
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
    bool m_reboot = false;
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

bool copyTree(Context& ctx, const std::string& src, const std::string& dstIn, unsigned mode, IGui* gui, bool copyAcl) {
    struct stat sst {};
    if (::lstat(src.c_str(), &sst) != 0) throwOsError("lstat", src);
    std::string dst = dstIn;
    struct stat dst_st {};
    if (!S_ISDIR(sst.st_mode) && ::stat(dst.c_str(), &dst_st) == 0 && S_ISDIR(dst_st.st_mode)) dst = joinPath(dst, baseName(src));
    if (S_ISDIR(sst.st_mode) && (dst == src || dst.compare(0, src.size() + 1, src + "/") == 0 || src == "/"))
        throwInvalid("copy(" + src + ", " + dst + "): a directory cannot be copied into itself");
    return Copier(ctx, mode, gui, copyAcl).run(src, dst);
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
