/*
 * Runs one child program per CChildApplication. prepare() turns the program, arguments and
 * environment or run-as setup into a CSpawnSpec. start() then wires stdin, stdout and stderr to
 * task-I/O pipes, captured files bound for the log, or the installer's stderr, and spawns the
 * child. The child's end is found by reap(), either through the reaper's SIGCHLD records or
 * through waitpid. Meanwhile waitUntil() keeps the pipes moving, and captured output is logged
 * once the child has been reaped or cancelled.
 */
#include "syslib/process_child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/msglib.h"
#include "syslib/oserror.h"
#include "syslib/process_environment.h"
#include "syslib/syscalls.h"
#include "syslib/process_reaper.h"

// Splits on the whole separator string, not on single characters, and drops empty pieces; an empty
// separator means one space. For example, "a  b" with " " gives "a" and "b", and the empty piece
// between the two spaces is dropped.
iastringlist sySplitArguments(const iastring& text, const iastring& separator) {
    const iastring sep = separator.empty() ? u" " : separator;
    iastringlist out;
    iastring::size_type start = 0;
    for (;;) {
        auto pos = text.find(sep, start);
        iastring part = text.substr(start, pos == iastring::npos ? iastring::npos : pos - start);
        if (!part.empty()) out.push_back(std::move(part));
        if (pos == iastring::npos) return out;
        start = pos + sep.size();
    }
}

namespace syslib {
namespace {

// Null passes through as null. Any other object must be the process service's own CTaskIO, since
// start() and waitUntil() call its pipe methods.
CIaRef<CTaskIO> ourTaskIO(const CIaRef<ISyTaskIO>& io) {
    if (!io) return nullptr;
    auto* mine = dynamic_cast<CTaskIO*>(io.get());
    if (!mine) throwInvalid("task input/output object not made by the process service");
    return CIaRef<CTaskIO>(mine);
}

// Closes the child's pipe ends in the parent on every exit of start().
struct CChildEnds {
    // -1 marks a slot with nothing to close. start()'s failure path resets each slot to -1 after
    // closing it, so the destructor does not close it again.
    int fds[3] = {-1, -1, -1};
    ~CChildEnds() {
        for (int fd : fds) {
            if (fd >= 0) sys::close(fd);
        }
    }
};

}  // namespace

CChildApplication::~CChildApplication() {
    // A child still registered with the reaper is forgotten by it when this object goes.
    if (m_watched) reaperForget(m_pid);
}

void CChildApplication::setArguments(IIaPIterGeneric<iastring>& args) {
    iastringlist list;
    // The list is built locally, so m_args is replaced only after the whole iterator has been
    // walked.
    for (args.first(); !args.isDone(); args.next()) list.push_back(args.get());
    m_args = std::move(list);
}

void CChildApplication::setInput(CIaRef<ISyTaskIO> io) { m_input = ourTaskIO(io); }
void CChildApplication::setOutput(CIaRef<ISyTaskIO> io) { m_output = ourTaskIO(io); }

CSpawnSpec CChildApplication::prepare() const {
    CSpawnSpec spec;
    // A run-as setup takes priority, and any environment object is then ignored entirely.
    if (m_runAs) {
        spec.env = m_runAs->env;
        spec.cwd = m_runAs->cwd;
        spec.credentials = m_runAs->credentials;
        spec.onlyStdFds = m_runAs->onlyStdFds;
    } else if (m_env) {
        applyEnvironment(*m_env, m_root, spec);
    }
    std::string pathStorage;
    const std::string program = quillon::toUtf8(m_program);
    // The program is searched along the child's own PATH when it has an environment, otherwise
    // along the installer's. pathStorage keeps alive the string that childPath points into.
    spec.path = findProgram(program, childPath(spec, pathStorage));
    spec.argv.push_back(program);
    for (const auto& a : m_args) {
        spec.argv.push_back(quillon::toUtf8(a));
        // A NUL would cut the argument short as a C string, so such an argument is refused.
        if (spec.argv.back().find('\0') != std::string::npos) throwInvalid("argument of " + program + " holds a NUL character");
    }
    spec.stdoutToStderr = true;  // the installer's stdout is for its results
    return spec;
}

// pid 0 and code -1 mark a start that produced no process; TST_ERROR keeps status() from reporting
// a run.
void CChildApplication::failedStart() {
    m_status = TST_ERROR;
    m_code = -1;
    m_pid = 0;
}

void CChildApplication::start(bool waitForEnd) {
    // A new start is allowed once the previous run has ended. status() reaps first, so a child
    // that has just exited does not count as running.
    if (status() == TST_RUNNING) throwInvalid("child application " + quillon::toUtf8(m_program) + " is still running");
    CSpawnSpec spec;
    try {
        spec = prepare();
    } catch (...) {
        failedStart();  // a program that is not there did not start either
        throw;
    }

    // Declared before the spawn, so the parent's copies of the child's pipe ends close on every
    // exit, success included.
    CChildEnds ends;
    if (m_input) spec.stdinFd = ends.fds[0] = m_input->connectAsInput();
    m_logOut.reset();
    m_logErr.reset();
    if (m_output) {
        spec.stdoutFd = ends.fds[1] = m_output->connectAsOutput();
        // A run-as child always has stderr joined to stdout here; other children only when
        // setErrorToOutput asked for it.
        if (m_runAs || m_errorToOutput) spec.stderrFd = spec.stdoutFd;
    } else if (m_runAs && m_runAs->output) {
        spec.stdoutFd = spec.stderrFd = m_runAs->output.get();
    } else if (m_book && waitForEnd) {
        m_logOut = std::make_unique<CCapturedOutput>();
        m_logErr = std::make_unique<CCapturedOutput>();
        spec.stdoutFd = m_logOut->fd();
        spec.stderrFd = m_logErr->fd();
    } else {
        spec.stdoutFd = STDERR_FILENO;  // nobody reads it, and the installer's stdout carries results
    }
    try {
        m_pid = spawnProcess(spec);
    } catch (...) {
        // The child ends are closed before pumping, because pumpOutput can only read to the end
        // once no write end is left open in this process.
        for (int& fd : ends.fds) {
            if (fd >= 0) sys::close(std::exchange(fd, -1));
        }
        m_logOut.reset();
        m_logErr.reset();
        if (m_input) m_input->endInput();
        if (m_output) m_output->pumpOutput();  // no writer is left: this reads the end
        failedStart();
        throw;
    }
    m_status = TST_RUNNING;
    m_code = -1;
    if (m_input) m_input->started();
    // A waited-for start blocks here. Otherwise the child is handed to the reaper, and m_watched
    // records whether the reaper took it.
    if (waitForEnd) wait();
    else m_watched = reaperWatch(m_pid);
}

bool CChildApplication::reap(bool block) {
    // A child that has already ended, or was never started (TST_INITIAL), needs no collecting and
    // counts as ended.
    if (m_status != TST_RUNNING) return true;
    int st = 0;
    bool lost = false;
    if (m_watched) {
        // A watched child is collected from the reaper's record rather than with waitpid; ended
        // false means it is still running.
        const CReapResult r = reaperCollect(m_pid, block);
        if (!r.ended) return false;
        m_watched = false;
        lost = r.lost;
        st = r.status;
    } else {
        const pid_t r = sys::waitpid(m_pid, &st, block ? 0 : WNOHANG);
        if (r == 0) return false;
        // waitpid fails when the child was already reaped elsewhere, and that case is treated as
        // lost.
        lost = r < 0;
    }
    if (lost) {
        // Someone else reaped it (SIGCHLD ignored by the host): the code is lost.
        m_status = TST_ERROR;
        m_code = -1;
    } else if (WIFEXITED(st)) {
        m_status = TST_FINISHED;
        m_code = WEXITSTATUS(st);
    } else {
        m_status = TST_ERROR;
        // A signal gives a shell-style code: a child killed by SIGTERM (15) gets 143, with status
        // TST_ERROR.
        m_code = 128 + WTERMSIG(st);
    }
    return true;
}

bool CChildApplication::waitFor(long milliseconds) {
    // A negative timeout counts as zero, so waitFor(-5) polls once and returns false at once
    // unless the child has already ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0L));
    return waitUntil(&deadline);
}

bool CChildApplication::waitUntil(const std::chrono::steady_clock::time_point* deadline) {
    using namespace std::chrono;
    if (m_status != TST_RUNNING) return true;
    // Keep both pipes moving while the child runs, so neither side can block the other.
    // The child's end comes from a pidfd, opened only when there is something to wait
    // beside; without one, from polling every 50 ms.
    int pidfd = -2;  // not asked for yet
    bool ended = false;
    for (;;) {
        pollfd fds[3];
        nfds_t n = 0;
        int inSlot = -1, outSlot = -1;
        if (m_input && m_input->inputFd() >= 0) {
            if (m_input->inputPending()) {
                inSlot = static_cast<int>(n);
                fds[n++] = {m_input->inputFd(), POLLOUT, 0};
            } else {
                // Ending the input lets the child see end of file instead of waiting for more.
                m_input->endInput();  // waiting means no more input
            }
        }
        if (m_output && m_output->outputFd() >= 0) {
            outSlot = static_cast<int>(n);
            fds[n++] = {m_output->outputFd(), POLLIN, 0};
        }
        if (n == 0 && !deadline) break;  // nothing to move: the blocking reap below waits
        if (pidfd == -2) pidfd = sys::pidfdOpen(m_pid, 0);
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        // A pidfd becomes readable when the child ends, so poll can wait without limit; without
        // one, the loop wakes every 50 ms to try reap(false).
        int timeout = pidfd >= 0 ? -1 : 50;
        if (deadline) {
            auto left = duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
            left = std::max<decltype(left)>(left, 0);
            // With no pidfd and 30 ms left, the timeout is min(50, 30) = 30. With a pidfd and 5000
            // ms left, it becomes 5000, capped at 2^30 so it fits an int.
            timeout = timeout < 0 ? int(std::min<decltype(left)>(left, 1 << 30)) : std::min(timeout, int(left));
        }
        sys::poll(fds, n, timeout);
        if (inSlot >= 0 && fds[inSlot].revents) m_input->pumpInput();
        if (outSlot >= 0 && fds[outSlot].revents) m_output->pumpOutput();
        // A reap is tried after every poll, whatever woke it, so a child whose pipes are idle is
        // still noticed.
        if (reap(false)) {
            // A grandchild may hold the pipe open: take what is there and stop.
            if (m_output) m_output->pumpOutput();
            if (m_input) m_input->endInput();
            ended = true;
            break;
        }
        if (deadline && steady_clock::now() >= *deadline) break;
    }
    if (pidfd >= 0) sys::close(pidfd);
    // The deadline passed with the child still running, so the call returns false with nothing
    // reaped or logged, and a later wait can pick up from here.
    if (!ended && deadline) return false;
    // When the loop broke because there was nothing to move, this blocks until the child ends;
    // after a successful reap(false) it returns at once.
    reap(true);
    logOutput();
    return true;
}

void CChildApplication::logOutput() {
    // Each captured stream gets its own tag: stdout is logged as "program: line" and stderr as
    // "program (stderr): line".
    const std::pair<std::unique_ptr<CCapturedOutput>*, const char16_t*> streams[] = {{&m_logOut, u": "},
                                                                                     {&m_logErr, u" (stderr): "}};
    for (const auto& [stream, tag] : streams) {
        if (!*stream) continue;
        (*stream)->forEachLine([this, tag = tag](const iastring& line) { m_book->log(m_program + tag + line, __LINE__); });
        // Dropping the capture closes its file, so a later call cannot log the same lines twice.
        stream->reset();
    }
}

eTaskStatusType CChildApplication::status() {
    // Polls without blocking first, so a child that has just exited is reported as ended; calling
    // status() can therefore change m_status.
    reap(false);
    return m_status;
}

int CChildApplication::returnCode(bool waitForEnd) {
    if (waitForEnd) wait();
    else reap(false);
    // A running child reports -1 rather than an exit code.
    return m_status == TST_RUNNING ? -1 : m_code;
}

bool CChildApplication::cancel() {
    // A grandchild may still hold the pipe: the output ends here, running child or not.
    if (status() != TST_RUNNING) {
        if (m_output) m_output->endOutput();
        return false;
    }
    sys::kill(m_pid, SIGTERM);
    // SIGTERM gets up to about two seconds (200 checks, 10 ms apart) before SIGKILL is sent.
    for (int i = 0; i < 200 && !reap(false); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (m_status == TST_RUNNING) {
        sys::kill(m_pid, SIGKILL);
        reap(true);
    }
    if (m_input) m_input->endInput();
    if (m_output) m_output->endOutput();
    // Whatever a cancelled child wrote before the signal is still logged.
    logOutput();
    return true;
}

}  // namespace syslib
