// The entries of an open directory, read through the seam so a walk can be made to fail.
#include <dirent.h>
#include <fcntl.h>

#include <cerrno>

#include "syslib/fsinternal.h"

namespace syslib::fs {

// Reads through a duplicate, so the caller's descriptor keeps its position and stays open.
std::vector<DirEntry> readDirectory(int dirfd, const std::string& path) {
    Fd dup(sys::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    if (!dup) throwOsError("fcntl", path);
    DIR* d = sys::fdopendir(dup.get());
    if (!d) throwOsError("fdopendir", path);
    dup.release();  // the stream owns it now
    sys::rewinddir(d);
    std::vector<DirEntry> entries;
    errno = 0;
    while (struct dirent* e = sys::readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        entries.push_back({e->d_name, e->d_type});
        errno = 0;
    }
    int err = errno;
    sys::closedir(d);
    if (err) throwOsError("readdir", path, err);
    return entries;
}

}  // namespace syslib::fs
