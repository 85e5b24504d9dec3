// The system calls of the file-system service's data paths, through one table so tests
// can make any of them fail (EIO, ENOSPC, EBUSY …) without a broken disk.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

namespace syslib::fs {

struct Calls {
    int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    ssize_t (*copyFileRange)(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags);
    int (*renameat)(int olddir, const char* oldpath, int newdir, const char* newpath);
    int (*linkat)(int olddir, const char* oldpath, int newdir, const char* newpath, int flags);
    int (*fsync)(int fd);
};

// The live table; tests swap entries and restore them with resetCalls().
Calls& calls();
void resetCalls();

}  // namespace syslib::fs
