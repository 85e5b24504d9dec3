// Replacing a file's content so that a crash leaves the old or the new file, never half.
// Every call goes through the seam table (syscalls.h), so tests can make any step fail.
#include "syslib/atomicfile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "syslib/fsinternal.h"

namespace syslib {
namespace {

// The file the path names after following links; the path itself when it does not exist.
std::string realTarget(const std::string& path) {
    struct stat st {};
    if (sys::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return path;
        throwOsError("lstat", path);
    }
    if (!S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    if (!sys::realpath(path.c_str(), buf)) throwOsError("realpath", path);
    return buf;
}

mode_t processUmask() {
    mode_t mask = sys::umask(0);
    sys::umask(mask);
    return mask;
}

}  // namespace

CFileReplacement::CFileReplacement(const std::string& path, mode_t newFileMode, eNewFileUmask newFileUmask)
    : m_real(realTarget(path)), m_newFileMode(newFileMode), m_newFileUmask(newFileUmask) {
    // Opened, not only stat'ed, so that mode, owner and ACL come from the very file we
    // replace. O_NONBLOCK: a FIFO in its place must fail the check below, not hang here.
    Fd old(sys::open(m_real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!old && errno != ENOENT) throwOsError("open", m_real);
    struct stat st {};
    if (old && sys::fstat(old.get(), &st) != 0) throwOsError("fstat", m_real);
    if (old && !S_ISREG(st.st_mode)) throwOsError("replace", m_real + " (not a regular file)", EINVAL);

    fs::removeStaleTemporariesOf(m_real, {"new"});
    Fd out;
    for (int tries = 0; !out && tries < 100; ++tries) {
        m_tmp = fs::siblingTempName(m_real, "new");
        out.reset(sys::open(m_tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out && errno != EEXIST) throwOsError("open", m_tmp);
        if (out && !fs::holdTemporary(out.get())) out.reset();
    }
    if (!out) throwOsError("open", m_tmp, EEXIST);
    m_old = old.release();
    m_out = out.release();
}

CFileReplacement::~CFileReplacement() {
    Fd old(m_old);
    if (m_out >= 0) {
        Fd out(m_out);
        out.reset();
        sys::unlink(m_tmp.c_str());
    }
}

void CFileReplacement::write(std::string_view data) {
    if (m_out < 0) throwOsError("write", m_tmp + " (replacement already ended)", EBADF);
    writeAll(m_out, data, m_tmp);
}

void CFileReplacement::commit() {
    if (m_out < 0) throwOsError("rename", m_tmp + " (replacement already ended)", EBADF);
    Fd out(m_out), old(m_old);
    m_out = m_old = -1;
    try {
        if (old) {
            struct stat st {};
            if (sys::fstat(old.get(), &st) != 0) throwOsError("fstat", m_real);
            // Owner first: chown clears set-id bits that chmod then restores. Only root may
            // give a file away; anyone else's replacement stays their own.
            if (sys::fchown(out.get(), st.st_uid, st.st_gid) != 0 && !(errno == EPERM && sys::geteuid() != 0))
                throwOsError("fchown", m_tmp);
            if (sys::fchmod(out.get(), st.st_mode & 07777) != 0) throwOsError("fchmod", m_tmp);
            fs::copyAclFd(old.get(), out.get(), false, m_real);
        } else {
            mode_t mode = m_newFileMode & 07777;
            if (m_newFileUmask == eNewFileUmask::apply) mode &= ~processUmask();
            if (sys::fchmod(out.get(), mode) != 0) throwOsError("fchmod", m_tmp);
        }
        if (sys::fsync(out.get()) != 0) throwOsError("fsync", m_tmp);
        out.closeChecked(m_tmp);
        if (sys::renameat(AT_FDCWD, m_tmp.c_str(), AT_FDCWD, m_real.c_str()) != 0)
            throwOsError("rename", m_tmp + " -> " + m_real);
    } catch (...) {
        sys::unlink(m_tmp.c_str());
        throw;
    }
    const std::string dir = fs::parentOf(m_real);
    Fd d(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) throwOsError("open", dir);
    if (sys::fsync(d.get()) != 0) throwOsError("fsync", dir);
}

void replaceFile(const std::string& path, std::string_view content, mode_t newFileMode, eNewFileUmask newFileUmask) {
    CFileReplacement replacement(path, newFileMode, newFileUmask);
    replacement.write(content);
    replacement.commit();
}

}  // namespace syslib
