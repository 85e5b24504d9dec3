// Replacing a file's content so that a crash leaves the old or the new file, never half.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "syslib/fscalls.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

void writeAll(int fd, const std::string& data, const std::string& path) {
    for (std::size_t off = 0; off < data.size();) {
        ssize_t n = calls().write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwOsError("write", path);
        }
        off += std::size_t(n);
    }
}

}  // namespace

void replaceFileContent(const std::string& path, const std::string& content, mode_t newMode) {
    // A link is edited at its real path and stays a link.
    std::string real = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char buf[PATH_MAX];
        if (!::realpath(path.c_str(), buf)) throwOsError("realpath", path);
        real = buf;
    }
    Fd old(::open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!old && errno != ENOENT) throwOsError("open", real);
    struct stat st {};
    if (old && ::fstat(old.get(), &st) != 0) throwOsError("fstat", real);
    if (old && !S_ISREG(st.st_mode)) throwOsError("replace", real + " (not a regular file)", EINVAL);

    std::string tmp;
    Fd out;
    for (int tries = 0; !out && tries < 100; ++tries) {
        tmp = siblingTempName(real, "new");
        out.reset(calls().openat(AT_FDCWD, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out && errno != EEXIST) throwOsError("open", tmp);
    }
    if (!out) throwOsError("open", tmp, EEXIST);
    try {
        writeAll(out.get(), content, tmp);
        if (old) {
            if (::fchown(out.get(), st.st_uid, st.st_gid) != 0 && !(errno == EPERM && ::geteuid() != 0)) throwOsError("fchown", tmp);
            if (::fchmod(out.get(), st.st_mode & 07777) != 0) throwOsError("fchmod", tmp);
            copyAclFd(old.get(), out.get(), false, real);
        } else {
            mode_t mask = ::umask(0);
            ::umask(mask);
            if (::fchmod(out.get(), newMode & ~mask) != 0) throwOsError("fchmod", tmp);
        }
        if (calls().fsync(out.get()) != 0) throwOsError("fsync", tmp);
        if (::close(out.release()) != 0) throwOsError("close", tmp);
        if (calls().renameat(AT_FDCWD, tmp.c_str(), AT_FDCWD, real.c_str()) != 0) throwOsError("rename", tmp + " -> " + real);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    std::string dir = parentOf(real);
    Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d || calls().fsync(d.get()) != 0) throwOsError("fsync", dir);
}

}  // namespace syslib::fs
