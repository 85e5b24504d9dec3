#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "syslib/fsinternal.h"
#include "syslib/oserror.h"

namespace syslib::fs {

// Reads through a duplicate, so the caller's descriptor keeps its position and stays open.
std::vector<DirEntry> readDirectory(int dirfd, const std::string& path) {
    int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) throwOsError("fcntl", path);
    DIR* d = ::fdopendir(dup);
    if (!d) {
        int err = errno;
        ::close(dup);
        throwOsError("fdopendir", path, err);
    }
    ::rewinddir(d);
    std::vector<DirEntry> entries;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
        entries.push_back({e->d_name, e->d_type});
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    if (err) throwOsError("readdir", path, err);
    return entries;
}

}  // namespace syslib::fs
