// The system's own calls behind the seam table (syscalls.h). Lambdas rather than the
// functions' addresses: some are inline or fortified wrappers in the C library, and a
// few have no C library function at all (pidfd_open, close_range).
#include "syslib/syscalls.h"

#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>

namespace syslib::sys {
namespace {

// Captureless lambdas turn into plain function pointers at compile time, so the whole table is a
// constant and no code runs to fill it at start-up. The designators must name the members in the
// order CSyscalls declares them, or the table does not compile. A member of CSyscalls that gets no
// entry here is left a null pointer, and a call through it would crash. Each lambda only forwards
// its arguments. The ones for pidfd_open and close_range go through syscall(), whose long result
// is narrowed to int and which answers -1 with errno set on failure.
constexpr CSyscalls kSystem = {
    .openat = [](int d, const char* p, int f, mode_t m) { return ::openat(d, p, f, m); },
    .close = [](int fd) { return ::close(fd); },
    .read = [](int fd, void* b, size_t n) { return ::read(fd, b, n); },
    .write = [](int fd, const void* b, size_t n) { return ::write(fd, b, n); },
    .pread = [](int fd, void* b, size_t n, off_t o) { return ::pread(fd, b, n, o); },
    .lseek = [](int fd, off_t o, int w) { return ::lseek(fd, o, w); },
    .fsync = [](int fd) { return ::fsync(fd); },
    .fdatasync = [](int fd) { return ::fdatasync(fd); },
    .syncfs = [](int fd) { return ::syncfs(fd); },
    .copyFileRange = [](int in, off_t* io, int out, off_t* oo, size_t n, unsigned f) {
        // Null offset pointers make the call read and move the descriptors' own file positions.
        // Given pointers, it advances the values they point to and leaves the positions alone.
        // Either way it can copy fewer bytes than asked, and it answers 0 at the end of the input,
        // so callers loop until they have the count they want.
        return ::copy_file_range(in, io, out, oo, n, f);
    },
    .fcntl = [](int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); },
    .flock = [](int fd, int op) { return ::flock(fd, op); },

    .fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); },
    .fstatat = [](int d, const char* p, struct stat* st, int f) { return ::fstatat(d, p, st, f); },
    .statx = [](int d, const char* p, int f, unsigned m, struct statx* st) { return ::statx(d, p, f, m, st); },
    .fchmod = [](int fd, mode_t m) { return ::fchmod(fd, m); },
    .fchmodat = [](int d, const char* p, mode_t m, int f) { return ::fchmodat(d, p, m, f); },
    .fchown = [](int fd, uid_t u, gid_t g) { return ::fchown(fd, u, g); },
    .fchownat = [](int d, const char* p, uid_t u, gid_t g, int f) { return ::fchownat(d, p, u, g, f); },
    .utimensat = [](int d, const char* p, const struct timespec t[2], int f) { return ::utimensat(d, p, t, f); },
    .futimens = [](int fd, const struct timespec t[2]) { return ::futimens(fd, t); },
    .faccessat = [](int d, const char* p, int m, int f) { return ::faccessat(d, p, m, f); },
    .statvfs = [](const char* p, struct statvfs* st) { return ::statvfs(p, st); },
    .pathconf = [](const char* p, int n) { return ::pathconf(p, n); },
    .fgetxattr = [](int fd, const char* n, void* v, size_t s) { return ::fgetxattr(fd, n, v, s); },
    .getxattr = [](const char* p, const char* n, void* v, size_t s) { return ::getxattr(p, n, v, s); },

    .mkdirat = [](int d, const char* p, mode_t m) { return ::mkdirat(d, p, m); },
    .mknodat = [](int d, const char* p, mode_t m, dev_t dev) { return ::mknodat(d, p, m, dev); },
    .mkostemp = [](char* t, int f) { return ::mkostemp(t, f); },
    .memfdCreate = [](const char* n, unsigned f) { return ::memfd_create(n, f); },
    .unlinkat = [](int d, const char* p, int f) { return ::unlinkat(d, p, f); },
    .renameat = [](int od, const char* op, int nd, const char* np) { return ::renameat(od, op, nd, np); },
    .renameat2 = [](int od, const char* op, int nd, const char* np, unsigned f) { return ::renameat2(od, op, nd, np, f); },
    .linkat = [](int od, const char* op, int nd, const char* np, int f) { return ::linkat(od, op, nd, np, f); },
    .symlinkat = [](const char* t, int d, const char* p) { return ::symlinkat(t, d, p); },
    .readlinkat = [](int d, const char* p, char* b, size_t s) { return ::readlinkat(d, p, b, s); },
    .realpath = [](const char* p, char* r) { return ::realpath(p, r); },
    .getcwd = [](char* b, size_t s) { return ::getcwd(b, s); },
    .chdir = [](const char* p) { return ::chdir(p); },

    .fdopendir = [](int fd) { return ::fdopendir(fd); },
    .readdir = [](DIR* d) { return ::readdir(d); },
    .rewinddir = [](DIR* d) { ::rewinddir(d); },
    .closedir = [](DIR* d) { return ::closedir(d); },

    .aclGetFd = [](int fd) { return ::acl_get_fd(fd); },
    .aclSetFd = [](int fd, acl_t a) { return ::acl_set_fd(fd, a); },
    .aclGetFile = [](const char* p, acl_type_t t) { return ::acl_get_file(p, t); },
    .aclSetFile = [](const char* p, acl_type_t t, acl_t a) { return ::acl_set_file(p, t, a); },
    .aclDeleteDefFile = [](const char* p) { return ::acl_delete_def_file(p); },

    .posixSpawn = [](pid_t* pid, const char* p, const posix_spawn_file_actions_t* fa, const posix_spawnattr_t* at,
                     char* const argv[], char* const envp[]) { return ::posix_spawn(pid, p, fa, at, argv, envp); },
    .fork = [] { return ::fork(); },
    .execve = [](const char* p, char* const argv[], char* const envp[]) { return ::execve(p, argv, envp); },
    .waitpid = [](pid_t pid, int* st, int o) { return ::waitpid(pid, st, o); },
    .kill = [](pid_t pid, int sig) { return ::kill(pid, sig); },
    .pidfdOpen = [](pid_t pid, unsigned f) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, f)); },
    .pipe2 = [](int fds[2], int f) { return ::pipe2(fds, f); },
    .socketpair = [](int d, int t, int p, int fds[2]) { return ::socketpair(d, t, p, fds); },
    .dup2 = [](int fd, int to) { return ::dup2(fd, to); },
    .closeRange = [](unsigned first, unsigned last, int f) { return static_cast<int>(::syscall(SYS_close_range, first, last, f)); },
    .poll = [](struct pollfd* fds, nfds_t n, int t) { return ::poll(fds, n, t); },
    .send = [](int fd, const void* b, size_t n, int f) { return ::send(fd, b, n, f); },
    .getrlimit = [](int r, struct rlimit* l) { return ::getrlimit(r, l); },
    .setrlimit = [](int r, const struct rlimit* l) { return ::setrlimit(r, l); },

    .sigaction = [](int s, const struct sigaction* a, struct sigaction* o) { return ::sigaction(s, a, o); },
    .pthreadSigmask = [](int how, const sigset_t* s, sigset_t* o) { return ::pthread_sigmask(how, s, o); },
    .sigpending = [](sigset_t* s) { return ::sigpending(s); },
    .sigtimedwait = [](const sigset_t* s, siginfo_t* i, const struct timespec* t) { return ::sigtimedwait(s, i, t); },

    .getpid = [] { return ::getpid(); },
    .getuid = [] { return ::getuid(); },
    .geteuid = [] { return ::geteuid(); },
    .getgid = [] { return ::getgid(); },
    .getegid = [] { return ::getegid(); },
    .setgroups = [](size_t n, const gid_t* g) { return ::setgroups(n, g); },
    .setgid = [](gid_t g) { return ::setgid(g); },
    .setuid = [](uid_t u) { return ::setuid(u); },
    .setregid = [](gid_t r, gid_t e) { return ::setregid(r, e); },
    .setreuid = [](uid_t r, uid_t e) { return ::setreuid(r, e); },
    .setegid = [](gid_t g) { return ::setegid(g); },
    .seteuid = [](uid_t u) { return ::seteuid(u); },
    .umask = [](mode_t m) { return ::umask(m); },
};

}  // namespace

// constinit makes this copy happen during static initialization, before any constructor in another
// file runs, so a service built by a static object already finds the calls in place. The live
// table is a copy: tests change g_calls, and kSystem itself never changes, which lets systemCalls
// keep answering the real calls while a guard is active. Entries are read at each call, so a swap
// takes effect at the very next wrapper call.
constinit CSyscalls g_calls = kSystem;

// Answers the constant table, not g_calls. A fake that fails some uses and forwards the rest must
// forward through this, because forwarding through sys:: or g_calls would reach the fake itself
// again and recurse without end. For example, a fake fsync that fails on its second call and
// otherwise calls systemCalls().fsync(fd) reaches the real fsync on its first and third calls.
const CSyscalls& systemCalls() { return kSystem; }

}  // namespace syslib::sys
