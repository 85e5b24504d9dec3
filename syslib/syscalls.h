// Every system call of the file-system, process and account services goes through this
// one table, so that tests can make any of them fail (EIO, ENOSPC, EAGAIN, EINTR …)
// without a broken disk or a full process table.
//
// The table holds the plain calls; code calls the wrappers below, which go through the
// table and retry EINTR where a call can be interrupted. A fault that a test injects
// therefore meets the same retry as a real one. Tests swap entries only through
// CSyscallGuard, which puts the whole table back on every exit.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace syslib::sys {

// A table of plain function pointers with no constructor or other member, so a whole table copies
// with one assignment, as CSyscallGuard does. syscalls.cpp fills it with designated initializers
// that follow the order of the members below, so a new member needs its entry there in the same
// place and a wrapper here. A fake must match the pointer's signature and set errno itself when it
// answers failure.
struct CSyscalls {
    // ---- descriptors and data
    int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*syncfs)(int fd);
    ssize_t (*copyFileRange)(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags);
    // The third argument is an int, so only commands whose argument is an int or unused fit this
    // entry; the lock commands, which take a pointer to struct flock, do not.
    int (*fcntl)(int fd, int cmd, int arg);
    int (*flock)(int fd, int op);
    // ---- attributes
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
    int (*statx)(int dirfd, const char* path, int flags, unsigned mask, struct statx* st);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchmodat)(int dirfd, const char* path, mode_t mode, int flags);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    int (*fchownat)(int dirfd, const char* path, uid_t uid, gid_t gid, int flags);
    int (*utimensat)(int dirfd, const char* path, const struct timespec times[2], int flags);
    int (*futimens)(int fd, const struct timespec times[2]);
    int (*faccessat)(int dirfd, const char* path, int mode, int flags);
    int (*statvfs)(const char* path, struct statvfs* st);
    long (*pathconf)(const char* path, int name);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
    // ---- names
    int (*mkdirat)(int dirfd, const char* path, mode_t mode);
    int (*mknodat)(int dirfd, const char* path, mode_t mode, dev_t dev);
    int (*mkostemp)(char* tmpl, int flags);
    int (*memfdCreate)(const char* name, unsigned flags);
    int (*unlinkat)(int dirfd, const char* path, int flags);
    int (*renameat)(int olddir, const char* oldpath, int newdir, const char* newpath);
    int (*renameat2)(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned flags);
    int (*linkat)(int olddir, const char* oldpath, int newdir, const char* newpath, int flags);
    int (*symlinkat)(const char* target, int dirfd, const char* path);
    ssize_t (*readlinkat)(int dirfd, const char* path, char* buf, size_t size);
    char* (*realpath)(const char* path, char* resolved);
    char* (*getcwd)(char* buf, size_t size);
    int (*chdir)(const char* path);
    // ---- directory walks
    DIR* (*fdopendir)(int fd);
    // Answers null both at the end and on an error; only errno, set to 0 before each call, tells
    // the two apart, as readDirectory does.
    struct dirent* (*readdir)(DIR* dir);
    void (*rewinddir)(DIR* dir);
    int (*closedir)(DIR* dir);
    // ---- ACLs (libacl, on the file system)
    acl_t (*aclGetFd)(int fd);
    int (*aclSetFd)(int fd, acl_t acl);
    acl_t (*aclGetFile)(const char* path, acl_type_t type);
    int (*aclSetFile)(const char* path, acl_type_t type, acl_t acl);
    int (*aclDeleteDefFile)(const char* path);
    // ---- processes
    int (*posixSpawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                      const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
    pid_t (*fork)();
    int (*execve)(const char* path, char* const argv[], char* const envp[]);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*kill)(pid_t pid, int sig);
    int (*pidfdOpen)(pid_t pid, unsigned flags);
    int (*pipe2)(int fds[2], int flags);
    int (*socketpair)(int domain, int type, int protocol, int fds[2]);
    int (*dup2)(int fd, int to);
    int (*closeRange)(unsigned first, unsigned last, int flags);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout);
    ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
    int (*getrlimit)(int resource, struct rlimit* limit);
    int (*setrlimit)(int resource, const struct rlimit* limit);
    // ---- signals (answer an error number, as pthread_sigmask does, or -1 with errno)
    int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);
    int (*pthreadSigmask)(int how, const sigset_t* set, sigset_t* old);
    int (*sigpending)(sigset_t* set);
    int (*sigtimedwait)(const sigset_t* set, siginfo_t* info, const struct timespec* timeout);
    // ---- identity
    pid_t (*getpid)();
    uid_t (*getuid)();
    uid_t (*geteuid)();
    gid_t (*getgid)();
    gid_t (*getegid)();
    int (*setgroups)(size_t n, const gid_t* groups);
    int (*setgid)(gid_t gid);
    int (*setuid)(uid_t uid);
    int (*setregid)(gid_t rgid, gid_t egid);
    int (*setreuid)(uid_t ruid, uid_t euid);
    int (*setegid)(gid_t gid);
    int (*seteuid)(uid_t uid);
    mode_t (*umask)(mode_t mask);
};

// The live table; changed only through CSyscallGuard.
extern CSyscalls g_calls;
// A read-only view of the live table for code that reads entries itself; it is no snapshot, so an
// entry swapped later is seen through the same reference.
inline const CSyscalls& calls() { return g_calls; }
// The system's own calls, for a fake that fails some uses and passes the others on.
const CSyscalls& systemCalls();

// Swaps entries for the span of a test and puts the whole table back on every exit:
//   sys::CSyscallGuard fault;
//   fault->fsync = [](int) { return errno = EIO, -1; };
class CSyscallGuard {
public:
    // Copies the whole live table, not only the entries the test will change. Guards nest: an
    // inner one saves the outer one's changes and puts them back on its exit, as long as guards
    // end in the reverse order of their making, as scoped objects do.
    CSyscallGuard() : m_saved(g_calls) {}
    // Assigns the saved table back, which undoes every change made since the guard was made,
    // through this guard or any other path, even when the test leaves by an exception.
    ~CSyscallGuard() { g_calls = m_saved; }
    // A copy would put its saved table back a second time on its own exit, undoing changes made
    // after the first restore.
    CSyscallGuard(const CSyscallGuard&) = delete;
    CSyscallGuard& operator=(const CSyscallGuard&) = delete;
    // Points at the live table itself, so an assignment takes effect for the next wrapper call
    // anywhere in the process, not only in the test's own code.
    CSyscalls* operator->() { return &g_calls; }
    CSyscalls& operator*() { return g_calls; }

private:
    CSyscalls m_saved;
};

// Retries a call interrupted by a signal.
template <class F>
auto retryEintr(F f) {
    // Loops for as long as the call answers -1 with EINTR. Any other answer, success or another
    // error, returns at once with errno as the call left it. A fake that answers EINTR every time
    // keeps this loop turning, so a test should fail with EINTR only a set number of times.
    for (;;) {
        auto r = f();
        // errno is looked at only after a -1, since a success leaves it as an earlier call set it.
        // A read that answers 0 at the end of a file while errno still holds EINTR from before is
        // returned, not retried.
        if (!(r == -1 && errno == EINTR)) return r;
    }
}

// ---- the wrappers: the only way the services make a system call.

// Retried: they may block (FIFOs, NFS, pipes, children).
inline int openat(int dirfd, const char* path, int flags, mode_t mode = 0) {
    // The lambda captures by reference and is called at once, so nothing outlives the call. mode
    // counts only when flags create a file (O_CREAT or O_TMPFILE); otherwise the default 0 is
    // ignored.
    return retryEintr([&] { return g_calls.openat(dirfd, path, flags, mode); });
}
// AT_FDCWD resolves a relative path against the current directory at the moment of the call, so a
// chdir in between changes which file is opened.
inline int open(const char* path, int flags, mode_t mode = 0) { return sys::openat(AT_FDCWD, path, flags, mode); }
inline ssize_t read(int fd, void* buf, size_t n) { return retryEintr([&] { return g_calls.read(fd, buf, n); }); }
// A pipe or a full disk can take fewer than n bytes, so the count must be checked. A non-blocking
// pipe that is full answers EAGAIN, which is returned, not retried.
inline ssize_t write(int fd, const void* buf, size_t n) { return retryEintr([&] { return g_calls.write(fd, buf, n); }); }
inline ssize_t pread(int fd, void* buf, size_t n, off_t offset) {
    return retryEintr([&] { return g_calls.pread(fd, buf, n, offset); });
}
inline int fsync(int fd) { return retryEintr([&] { return g_calls.fsync(fd); }); }
inline int fdatasync(int fd) { return retryEintr([&] { return g_calls.fdatasync(fd); }); }
inline int syncfs(int fd) { return retryEintr([&] { return g_calls.syncfs(fd); }); }
inline int flock(int fd, int op) { return retryEintr([&] { return g_calls.flock(fd, op); }); }
inline ssize_t copyFileRange(int in, off_t* inOff, int out, off_t* outOff, size_t n, unsigned flags) {
    return retryEintr([&] { return g_calls.copyFileRange(in, inOff, out, outOff, n, flags); });
}
inline int statvfs(const char* path, struct statvfs* st) { return retryEintr([&] { return g_calls.statvfs(path, st); }); }
// With WNOHANG this answers 0 at once while the child still runs; only a wait cut short by a
// signal is made again.
inline pid_t waitpid(pid_t pid, int* status, int options) {
    return retryEintr([&] { return g_calls.waitpid(pid, status, options); });
}
inline int dup2(int fd, int to) { return retryEintr([&] { return g_calls.dup2(fd, to); }); }
// A retry starts the whole timeout again. With 1000 ms and a signal at 900 ms, the retry waits up
// to a further 1000 ms, 1900 ms in all. A timeout of -1 waits without end either way.
inline int poll(struct pollfd* fds, nfds_t n, int timeout) { return retryEintr([&] { return g_calls.poll(fds, n, timeout); }); }
inline ssize_t send(int fd, const void* buf, size_t n, int flags) {
    return retryEintr([&] { return g_calls.send(fd, buf, n, flags); });
}
// Answers the number of the signal taken, or -1 with EAGAIN once the timeout passes; as with poll,
// each retry waits the full timeout again.
inline int sigtimedwait(const sigset_t* set, siginfo_t* info, const struct timespec* timeout) {
    return retryEintr([&] { return g_calls.sigtimedwait(set, info, timeout); });
}

// Never retried: Linux has closed the descriptor even when close answers EINTR.
inline int close(int fd) { return g_calls.close(fd); }

// Not interrupted by signals (no blocking wait of their own).
inline off_t lseek(int fd, off_t offset, int whence) { return g_calls.lseek(fd, offset, whence); }
// arg defaults to 0, which suits commands such as F_GETFL. For F_DUPFD_CLOEXEC it is the lowest
// number the new descriptor may take: 0 takes the lowest free one, and 3 keeps it off the standard
// three.
inline int fcntl(int fd, int cmd, int arg = 0) { return g_calls.fcntl(fd, cmd, arg); }
inline int fstat(int fd, struct stat* st) { return g_calls.fstat(fd, st); }
inline int fstatat(int dirfd, const char* path, struct stat* st, int flags) { return g_calls.fstatat(dirfd, path, st, flags); }
inline int stat(const char* path, struct stat* st) { return sys::fstatat(AT_FDCWD, path, st, 0); }
// Answers for a symbolic link itself, so a link to a directory is not S_ISDIR; removeTree relies
// on this to remove such a link and not the directory behind it.
inline int lstat(const char* path, struct stat* st) { return sys::fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW); }
inline int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
    return g_calls.statx(dirfd, path, flags, mask, st);
}
inline int fchmod(int fd, mode_t mode) { return g_calls.fchmod(fd, mode); }
inline int fchmodat(int dirfd, const char* path, mode_t mode, int flags) { return g_calls.fchmodat(dirfd, path, mode, flags); }
inline int fchown(int fd, uid_t uid, gid_t gid) { return g_calls.fchown(fd, uid, gid); }
inline int fchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
    return g_calls.fchownat(dirfd, path, uid, gid, flags);
}
inline int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
    return g_calls.utimensat(dirfd, path, times, flags);
}
inline int futimens(int fd, const struct timespec times[2]) { return g_calls.futimens(fd, times); }
// Flags 0 check the real user and group ids, not the effective ones, so after a seteuid the answer
// is still that of the real user.
inline int access(const char* path, int mode) { return g_calls.faccessat(AT_FDCWD, path, mode, 0); }
inline long pathconf(const char* path, int name) { return g_calls.pathconf(path, name); }
inline ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) { return g_calls.fgetxattr(fd, name, value, size); }
inline ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
    return g_calls.getxattr(path, name, value, size);
}
inline int mkdirat(int dirfd, const char* path, mode_t mode) { return g_calls.mkdirat(dirfd, path, mode); }
inline int mkdir(const char* path, mode_t mode) { return sys::mkdirat(AT_FDCWD, path, mode); }
inline int mknodat(int dirfd, const char* path, mode_t mode, dev_t dev) { return g_calls.mknodat(dirfd, path, mode, dev); }
inline int mkostemp(char* tmpl, int flags) { return g_calls.mkostemp(tmpl, flags); }
inline int memfdCreate(const char* name, unsigned flags) { return g_calls.memfdCreate(name, flags); }
inline int unlinkat(int dirfd, const char* path, int flags) { return g_calls.unlinkat(dirfd, path, flags); }
inline int unlink(const char* path) { return sys::unlinkat(AT_FDCWD, path, 0); }
inline int rmdir(const char* path) { return sys::unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }
inline int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) {
    return g_calls.renameat(olddir, oldpath, newdir, newpath);
}
inline int rename(const char* oldpath, const char* newpath) { return sys::renameat(AT_FDCWD, oldpath, AT_FDCWD, newpath); }
inline int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath, unsigned flags) {
    return g_calls.renameat2(olddir, oldpath, newdir, newpath, flags);
}
inline int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) {
    return g_calls.linkat(olddir, oldpath, newdir, newpath, flags);
}
inline int link(const char* oldpath, const char* newpath) { return sys::linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0); }
inline int symlinkat(const char* target, int dirfd, const char* path) { return g_calls.symlinkat(target, dirfd, path); }
inline int symlink(const char* target, const char* path) { return sys::symlinkat(target, AT_FDCWD, path); }
inline ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) {
    return g_calls.readlinkat(dirfd, path, buf, size);
}
// The text placed in buf is not NUL-terminated, and a target longer than size is cut short without
// an error, so a result equal to size may be a cut one.
inline ssize_t readlink(const char* path, char* buf, size_t size) { return sys::readlinkat(AT_FDCWD, path, buf, size); }
inline char* realpath(const char* path, char* resolved) { return g_calls.realpath(path, resolved); }
inline char* getcwd(char* buf, size_t size) { return g_calls.getcwd(buf, size); }
inline int chdir(const char* path) { return g_calls.chdir(path); }

// On success the stream owns fd and closedir closes it, so the caller must not close fd itself;
// readDirectory releases its Fd at that point.
inline DIR* fdopendir(int fd) { return g_calls.fdopendir(fd); }
inline struct dirent* readdir(DIR* dir) { return g_calls.readdir(dir); }
inline void rewinddir(DIR* dir) { g_calls.rewinddir(dir); }
inline int closedir(DIR* dir) { return g_calls.closedir(dir); }

inline acl_t aclGetFd(int fd) { return g_calls.aclGetFd(fd); }
inline int aclSetFd(int fd, acl_t acl) { return g_calls.aclSetFd(fd, acl); }
inline acl_t aclGetFile(const char* path, acl_type_t type) { return g_calls.aclGetFile(path, type); }
inline int aclSetFile(const char* path, acl_type_t type, acl_t acl) { return g_calls.aclSetFile(path, type, acl); }
inline int aclDeleteDefFile(const char* path) { return g_calls.aclDeleteDefFile(path); }

// posix_spawn answers 0 or an error number, not -1 with errno, so it goes without retryEintr,
// whose test for -1 would never match.
inline int posixSpawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attr,
                      char* const argv[], char* const envp[]) {
    return g_calls.posixSpawn(pid, path, actions, attr, argv, envp);
}
inline pid_t fork() { return g_calls.fork(); }
inline int execve(const char* path, char* const argv[], char* const envp[]) { return g_calls.execve(path, argv, envp); }
inline int kill(pid_t pid, int sig) { return g_calls.kill(pid, sig); }
inline int pidfdOpen(pid_t pid, unsigned flags) { return g_calls.pidfdOpen(pid, flags); }
inline int pipe2(int fds[2], int flags) { return g_calls.pipe2(fds, flags); }
inline int socketpair(int domain, int type, int protocol, int fds[2]) { return g_calls.socketpair(domain, type, protocol, fds); }
inline int closeRange(unsigned first, unsigned last, int flags) { return g_calls.closeRange(first, last, flags); }
inline int getrlimit(int resource, struct rlimit* limit) { return g_calls.getrlimit(resource, limit); }
inline int setrlimit(int resource, const struct rlimit* limit) { return g_calls.setrlimit(resource, limit); }

inline int sigaction(int sig, const struct sigaction* act, struct sigaction* old) { return g_calls.sigaction(sig, act, old); }
inline int pthreadSigmask(int how, const sigset_t* set, sigset_t* old) { return g_calls.pthreadSigmask(how, set, old); }
inline int sigpending(sigset_t* set) { return g_calls.sigpending(set); }

inline pid_t getpid() { return g_calls.getpid(); }
inline uid_t getuid() { return g_calls.getuid(); }
inline uid_t geteuid() { return g_calls.geteuid(); }
inline gid_t getgid() { return g_calls.getgid(); }
inline gid_t getegid() { return g_calls.getegid(); }
inline int setgroups(size_t n, const gid_t* groups) { return g_calls.setgroups(n, groups); }
inline int setgid(gid_t gid) { return g_calls.setgid(gid); }
// With privilege, setuid sets the real, effective and saved user ids alike, so the old user cannot
// be taken back; seteuid changes only the effective id and can be undone.
inline int setuid(uid_t uid) { return g_calls.setuid(uid); }
inline int setregid(gid_t rgid, gid_t egid) { return g_calls.setregid(rgid, egid); }
inline int setreuid(uid_t ruid, uid_t euid) { return g_calls.setreuid(ruid, euid); }
inline int setegid(gid_t gid) { return g_calls.setegid(gid); }
inline int seteuid(uid_t uid) { return g_calls.seteuid(uid); }
// Always succeeds and answers the previous mask. No call only reads the mask, so reading it means
// setting it and setting it back.
inline mode_t umask(mode_t mask) { return g_calls.umask(mask); }

}  // namespace syslib::sys
