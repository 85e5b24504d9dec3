/*
 * Starts programs: findProgram resolves a name to an absolute path, and spawnProcess builds
 * NULL-terminated argv and envp arrays and picks one of two ways to start. Specs without
 * credentials, umask or directory go through posix_spawn, which only remaps standard descriptors,
 * optionally closes the rest and restores default signals. Others fork and run runChild, which
 * does those steps itself and reports the first failing step with its errno over a close-on-exec
 * pipe. The parent reads that pipe: end-of-file means the exec happened, a record means the child
 * is reaped and an ESyException thrown.
 */
#include "syslib/process_spawn.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <memory>

#include "syslib/oserror.h"
#include "syslib/syscalls.h"

extern char** environ;

namespace syslib {
namespace {

// The result points into `strings`, which must outlive it and stay unmodified; the const_cast only
// fits exec's signature.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// What the child reports through the error pipe before it exits.
enum Step : int { STEP_SETGROUPS = 1, STEP_SETGID, STEP_SETUID, STEP_FDS, STEP_CHDIR, STEP_EXEC };
struct CChildError {
    int step;
    int error;
};

// errno is captured before write can change it; _exit skips atexit handlers and stdio flushing
// inherited from the parent.
[[noreturn]] void childFail(int pipeFd, Step step) {
    CChildError e{step, errno};
    [[maybe_unused]] auto n = sys::write(pipeFd, &e, sizeof e);
    _exit(127);
}

// Everything after fork is async-signal-safe: the vectors were built before.
[[noreturn]] void runChild(const CSpawnSpec& spec, char* const* argv, char* const* envp, int errFd, int maxFd) {
    // Empty mask and default handlers for every signal that can be changed (SIGKILL and SIGSTOP
    // cannot), matching what spawnPlain asks of posix_spawn.
    sigset_t none;
    sigemptyset(&none);
    sys::pthreadSigmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sys::sigaction(sig, &dfl, nullptr);
    }
    if (spec.stdinFd >= 0 && sys::dup2(spec.stdinFd, 0) < 0) childFail(errFd, STEP_FDS);
    if (spec.stdoutFd >= 0 && sys::dup2(spec.stdoutFd, 1) < 0) childFail(errFd, STEP_FDS);
    if (spec.stdoutFd < 0 && spec.stdoutToStderr && sys::dup2(2, 1) < 0) childFail(errFd, STEP_FDS);
    if (spec.stderrFd >= 0 && sys::dup2(spec.stderrFd, 2) < 0) childFail(errFd, STEP_FDS);
    // Groups and gid are set before uid, since after setuid drops privilege the process could no
    // longer change them.
    if (const auto& c = spec.credentials) {
        if (c->changeGroups && sys::setgroups(c->groups.size(), c->groups.data()) != 0) childFail(errFd, STEP_SETGROUPS);
        if (sys::setgid(c->gid) != 0) childFail(errFd, STEP_SETGID);
        if (c->changeUser && sys::setuid(c->uid) != 0) childFail(errFd, STEP_SETUID);
    }
    if (spec.umask) sys::umask(*spec.umask);
    if (spec.onlyStdFds) {
        // Close-on-exec rather than close: the error pipe must live until the exec.
        if (sys::closeRange(3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
            // Used when close_range fails: every number from 3 up to maxFd is marked; fcntl on a
            // number that is not open just fails.
            for (int fd = 3; fd < maxFd; ++fd) sys::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // The directory is changed after the ids, so the new user's permissions apply to it.
    if (!spec.cwd.empty() && sys::chdir(spec.cwd.c_str()) != 0) childFail(errFd, STEP_CHDIR);
    // execve returns only on failure; on success the O_CLOEXEC write end closes, which the parent
    // reads as end-of-file.
    sys::execve(spec.path.c_str(), argv, envp);
    childFail(errFd, STEP_EXEC);
}

// For example, cwd /tmp, user build and path /bin/sh give the chdir message "/tmp as build,
// starting /bin/sh". STEP_SETGID can only come from a spec with credentials.
[[noreturn]] void throwChildError(const CSpawnSpec& spec, const CChildError& e) {
    const std::string user = spec.credentials ? spec.credentials->user : std::string();
    switch (e.step) {
    case STEP_SETGROUPS: throwOsError("setgroups", user, e.error);
    case STEP_SETGID: throwOsError("setgid", std::to_string(spec.credentials->gid), e.error);
    case STEP_SETUID: throwOsError("setuid", user, e.error);
    case STEP_FDS: throwOsError("dup2", spec.path, e.error);
    case STEP_CHDIR:
        throwOsError("chdir", spec.cwd + (user.empty() ? "" : " as " + user) + ", starting " + spec.path, e.error);
    default: throwOsError("execve", spec.path, e.error);
    }
}

pid_t forkAndExec(const CSpawnSpec& spec, char* const* argv, char* const* envp) {
    int p[2];
    if (sys::pipe2(p, O_CLOEXEC) != 0) throwOsError("pipe2", spec.path);
    // A pipe end on 0-2 (when the installer had a standard descriptor closed) would be overwritten
    // by the child's dup2 onto that number.
    p[0] = aboveStdFds(p[0]);
    p[1] = aboveStdFds(p[1]);
    struct rlimit rl {};
    // Read before fork so the child does no more than needed: the soft RLIMIT_NOFILE, or 65536
    // when that is larger, unlimited or unreadable.
    int maxFd = sys::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? static_cast<int>(rl.rlim_cur) : 65536;
    pid_t pid = sys::fork();
    if (pid < 0) {
        int err = errno;
        sys::close(p[0]);
        sys::close(p[1]);
        throwOsError("fork", spec.path, err);
    }
    if (pid == 0) {
        sys::close(p[0]);
        runChild(spec, argv, envp, p[1], maxFd);
    }
    sys::close(p[1]);
    CChildError e{};
    // Blocks until the child either execs (n == 0) or writes its record.
    ssize_t n = sys::read(p[0], &e, sizeof e);
    sys::close(p[0]);
    if (n == 0) return pid;  // the pipe closed on exec
    int status;
    // The failed child is reaped before throwing, so it does not stay a zombie.
    sys::waitpid(pid, &status, 0);
    // A short or failed read throws with read's errno, or EIO for a partial record.
    if (n != static_cast<ssize_t>(sizeof e)) throwOsError("start", spec.path, n < 0 ? errno : EIO);
    throwChildError(spec, e);
}

pid_t spawnPlain(const CSpawnSpec& spec, char* const* argv, char* const* envp) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    if (spec.stdinFd >= 0) posix_spawn_file_actions_adddup2(&fa, spec.stdinFd, 0);
    if (spec.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, spec.stdoutFd, 1);
    if (spec.stdoutFd < 0 && spec.stdoutToStderr) posix_spawn_file_actions_adddup2(&fa, 2, 1);
    if (spec.stderrFd >= 0) posix_spawn_file_actions_adddup2(&fa, spec.stderrFd, 2);
    // Descriptors from 3 up are closed in the child before the exec.
    if (spec.onlyStdFds) posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // Signals the installer blocks or ignores (SIGPIPE ...) are the child's own again.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = sys::posixSpawn(&pid, spec.path.c_str(), &fa, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) throwOsError("execve", spec.path, rc);
    return pid;
}

}  // namespace

std::string currentDirectory() {
    // getcwd with a null buffer and size 0 allocates one of the needed size; unique_ptr frees it.
    std::unique_ptr<char, void (*)(void*)> cwd(sys::getcwd(nullptr, 0), &std::free);
    if (!cwd) throwOsError("getcwd", ".");
    return cwd.get();
}

int aboveStdFds(int fd) {
    if (fd > 2) return fd;
    // The copy goes to the lowest free number from 3 with close-on-exec set; errno is saved before
    // close can change it.
    int moved = sys::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int err = errno;
    sys::close(fd);
    if (moved < 0) throwOsError("fcntl", "F_DUPFD_CLOEXEC", err);
    return moved;
}

std::string findProgram(const std::string& name, const std::string* pathVar) {
    if (name.empty()) throwInvalid("no program given");
    if (name.find('\0') != std::string::npos) throwInvalid("program name holds a NUL character");
    // A relative name is prefixed without checking existence or normalising: "bin/tool" in /home/x
    // gives "/home/x/bin/tool".
    if (name.find('/') != std::string::npos) return name[0] == '/' ? name : currentDirectory() + "/" + name;
    const std::string path = pathVar ? *pathVar : "/usr/local/bin:/usr/bin:/bin";
    bool denied = false;
    std::string::size_type start = 0;
    for (;;) {
        auto end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // With PATH "/usr/bin::/bin" the second entry tries "./name", and a hit is returned as cwd
        // + "/./name".
        if (dir.empty()) dir = ".";  // as execvp
        std::string candidate = dir + "/" + name;
        struct stat st {};
        if (sys::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (sys::access(candidate.c_str(), X_OK) == 0) return candidate[0] == '/' ? candidate : currentDirectory() + "/" + candidate;
            // A regular file that is not executable is remembered, so the final error is EACCES
            // rather than NOT_FOUND.
            denied = true;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (denied) throwOsError("execve", name + " (found in PATH, not executable)", EACCES);
    throw ESyException(ESyException::NOT_FOUND, ENOENT, quillon::fromUtf8("execve(" + name + "): not found in PATH " + path));
}

pid_t spawnProcess(const CSpawnSpec& spec) {
    auto argv = pointers(spec.argv);
    std::vector<char*> envStore;
    // envStore and argv are locals here, so the pointer arrays stay valid through both start
    // paths, which return only after the exec or a failure.
    char* const* envp = environ;
    if (spec.env) {
        envStore = pointers(*spec.env);
        envp = envStore.data();
    }
    // posix_spawn (vfork underneath) is the fast path; ids, umask and the directory change
    // need our own child code.
    if (spec.credentials || spec.umask || !spec.cwd.empty()) return forkAndExec(spec, argv.data(), envp);
    return spawnPlain(spec, argv.data(), envp);
}

}  // namespace syslib
