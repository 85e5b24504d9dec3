/*
 * Runs one account program as a child with a fixed environment and argument vector, never through
 * a shell. The input is written in full through a socket and then closed. After that, the combined
 * stdout and stderr are read from a pipe until end of file, and the child is reaped. Success
 * returns quietly; any other end throws with the exit status, or 128 plus the signal, and the
 * program's output with the secret masked.
 */
#include "syslib/account_tool.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>

#include "syslib/oserror.h"
#include "syslib/process_spawn.h"
#include "syslib/syscalls.h"

namespace syslib {

namespace {

// Owns two descriptors and closes whichever are still open when it leaves scope, also on a throw;
// -1 marks a closed end.
struct CFdPair {
    int fd[2] = {-1, -1};
    ~CFdPair() {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int i) {
        if (fd[i] >= 0) sys::close(fd[i]);
        fd[i] = -1;
    }
};

// Example: /usr/sbin/chpasswd gives chpasswd; a path without a slash is returned whole.
std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Example for the cut case: with secret abc and output ending in ab, n starts at 2, the tail ab
// matches the secret's first two bytes and becomes *....
void scrub(std::string& text, const std::string& secret, bool cut) {
    if (secret.empty()) return;
    // On past each mask: a secret such as "." is part of the mask itself.
    for (size_t pos = 0; (pos = text.find(secret, pos)) != std::string::npos; pos += 4) text.replace(pos, secret.size(), "*...");
    // Output cut short may end in the first part of the secret.
    if (cut)
        for (size_t n = std::min(secret.size() - 1, text.size()); n > 0; --n)
            if (text.compare(text.size() - n, n, secret, 0, n) == 0) {
                text.replace(text.size() - n, n, "*...");
                break;
            }
}

}  // namespace

void runAccountTool(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                    const std::string& secret) {
    // argv strings end at their first NUL, so an argument holding one would reach the program
    // shortened.
    for (const auto& a : args)
        if (a.find('\0') != std::string::npos) throwInvalid(baseName(program) + ": an argument holds a NUL character");

    CSpawnSpec spec;
    spec.path = program;
    spec.argv.push_back(program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // The child gets a fixed PATH and the C locale, not the host's environment.
    spec.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    spec.onlyStdFds = true;

    CFdPair out;
    if (sys::pipe2(out.fd, O_CLOEXEC) != 0) throwOsError("pipe2", program);
    // A socket, not a pipe, for stdin: send(MSG_NOSIGNAL) cannot raise SIGPIPE in the host
    // when the child exits without reading.
    CFdPair in;
    if (!input.empty()) {
        if (sys::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in.fd) != 0) throwOsError("socketpair", program);
    } else {
        // With no input, stdin is /dev/null and in.fd[0] stays -1, so the send loop and
        // closeEnd(0) have nothing to do.
        in.fd[1] = sys::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in.fd[1] < 0) throwOsError("open", "/dev/null");
    }
    in.fd[1] = aboveStdFds(std::exchange(in.fd[1], -1));
    out.fd[1] = aboveStdFds(std::exchange(out.fd[1], -1));
    spec.stdinFd = in.fd[1];
    spec.stdoutFd = spec.stderrFd = out.fd[1];

    pid_t pid = spawnProcess(spec);
    // The host's copies of the child's ends must close here: while the pipe's write end stays open
    // in this process, read would never see end of file.
    in.closeEnd(1);
    out.closeEnd(1);

    std::string_view pending = input;
    while (!pending.empty()) {
        ssize_t n = sys::send(in.fd[0], pending.data(), pending.size(), MSG_NOSIGNAL);
        if (n < 0) break;  // the child stopped reading; its status tells why
        pending.remove_prefix(static_cast<size_t>(n));
    }
    // Closing the socket gives the child end of file on stdin.
    in.closeEnd(0);

    std::string output;
    bool cut = false;
    char buf[4096];
    // The pipe is drained to end of file even past the limit. A chunk is appended while output is
    // under 16384 bytes, so up to 4095 more may be kept, e.g. 16000 plus 4096 gives 20096; later
    // chunks only set cut.
    for (;;) {
        ssize_t n = sys::read(out.fd[0], buf, sizeof buf);
        if (n <= 0) break;
        if (output.size() < 16384)
            output.append(buf, static_cast<size_t>(n));
        else
            cut = true;
    }
    int status = 0;
    if (sys::waitpid(pid, &status, 0) < 0) throwOsError("waitpid", program);
    // On success the output is dropped.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;

    // Scrubbed before trailing newlines and spaces are trimmed, so a cut-off secret is found at
    // the very end.
    scrub(output, secret, cut);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    // Example: a child killed by signal 9 gives code 137 and the text "signal 9".
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string text = baseName(program) + " failed (" +
                       (WIFEXITED(status) ? "exit status " + std::to_string(code)
                                          : "signal " + std::to_string(WTERMSIG(status))) +
                       ")";
    if (!output.empty()) text += ": " + output;
    throw ESyException(ESyException::OS_ERROR, code, quillon::fromUtf8(text));
}

}  // namespace syslib
