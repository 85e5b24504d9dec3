/*
 * Keeps one live table of the file-system data-path calls, which starts as the real system calls.
 * resetCalls copies the system table back over any entries a test changed.
 */
#include "syslib/fscalls.h"

#include <stdio.h>
#include <unistd.h>

namespace syslib::fs {
namespace {

// These wrappers give openat and copy_file_range the exact signatures that the table's pointers
// need.
int sysOpenat(int dirfd, const char* path, int flags, mode_t mode) { return ::openat(dirfd, path, flags, mode); }
ssize_t sysCopyFileRange(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
    return ::copy_file_range(in, inOff, out, outOff, n, flags);
}

const Calls kSystem = {sysOpenat, ::read, ::write, sysCopyFileRange, ::renameat, ::linkat, ::fsync};
Calls g_calls = kSystem;

}  // namespace

Calls& calls() { return g_calls; }
void resetCalls() { g_calls = kSystem; }

}  // namespace syslib::fs
