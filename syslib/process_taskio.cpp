/*
 * Connects a child's standard input and output to pipes the installer drives from one thread.
 * connectAsInput and connectAsOutput create a pipe, keep the parent end non-blocking and return
 * the child end. Text written before the child starts waits in m_pending; output accumulates in
 * m_received and is consumed from m_pos by readLine and readChar, which turn UTF-8 into UTF-16
 * units. Whenever one object must block, waitMovingOthers also serves every live object, draining
 * output and sending pending input, so children whose pipes fill at once do not stall each other.
 */
#include "syslib/process_taskio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "syslib/oserror.h"
#include "syslib/process_spawn.h"
#include "syslib/syscalls.h"

namespace syslib {
namespace {

// Leaves fd at -1, so repeated calls and the destructor close nothing twice.
void closeFd(int& fd) {
    if (fd >= 0) sys::close(fd);
    fd = -1;
}

// The installer drives task input/output from one thread.
std::vector<CTaskIO*>& liveObjects() {
    // Every CTaskIO registers here in its constructor and leaves in its destructor; the pointers
    // are not owned.
    static std::vector<CTaskIO*> live;
    return live;
}

// A write to a child that has gone must be EPIPE, not a SIGPIPE that ends the installer;
// the signal is blocked for this thread and a SIGPIPE we caused is taken back.
class CNoSigpipe {
public:
    CNoSigpipe() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        sys::pthreadSigmask(SIG_BLOCK, &m_set, &m_old);
        sigset_t pending;
        sys::sigpending(&pending);
        // A SIGPIPE already pending before the block is left alone; the destructor only takes back
        // one this write caused.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~CNoSigpipe() {
        if (m_raised && !m_wasPending) {
            timespec zero{0, 0};
            // A zero timeout dequeues the pending SIGPIPE without waiting, before restoring the
            // old mask would deliver it.
            sys::sigtimedwait(&m_set, nullptr, &zero);
        }
        sys::pthreadSigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_set, m_old;
    bool m_wasPending = false;
    bool m_raised = false;
};

std::pair<int, int> makePipe() {
    int p[2];
    if (sys::pipe2(p, O_CLOEXEC) != 0) throwOsError("pipe2", "task input/output");
    // A larger pipe moves bulk data in fewer wake-ups; the default stays where the system
    // allows less (pipe-max-size).
    sys::fcntl(p[1], F_SETPIPE_SZ, 1 << 20);
    p[0] = aboveStdFds(p[0]);
    p[1] = aboveStdFds(p[1]);
    return {p[0], p[1]};
}

void appendUtf8(std::string& out, char32_t c) {
    // Unchecked is enough: callers pass only U+FFFD, a non-surrogate unit or a combined pair from
    // U+10000 up.
    utf8::unchecked::append(c, std::back_inserter(out));
}

}  // namespace

CTaskIO::CTaskIO() { liveObjects().push_back(this); }

CTaskIO::~CTaskIO() {
    auto& live = liveObjects();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    closeFd(m_wfd);
    closeFd(m_rfd);
}

void CTaskIO::waitMovingOthers(int fd, short events) {
    std::vector<pollfd> fds;
    std::vector<CTaskIO*> owners;
    for (;;) {
        // The set is rebuilt each round because serving an object can close its descriptors; slot
        // 0 is always the awaited one.
        fds.assign(1, pollfd{fd, events, 0});
        owners.assign(1, nullptr);
        // The object that waits may be both ends of one child: its other end moves too.
        for (CTaskIO* o : liveObjects()) {
            if (o->m_rfd >= 0 && o->m_rfd != fd) {
                fds.push_back({o->m_rfd, POLLIN, 0});
                owners.push_back(o);
            }
            // A write end is polled only while it has text to send, else it would report ready
            // every round.
            if (o->m_wfd >= 0 && o->m_wfd != fd && !o->m_pending.empty()) {
                fds.push_back({o->m_wfd, POLLOUT, 0});
                owners.push_back(o);
            }
        }
        sys::poll(fds.data(), fds.size(), -1);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // Dispatch uses the requested events because one object may occupy two slots.
            if (fds[i].events == POLLIN) owners[i]->pumpOutput();
            else owners[i]->sendPending();
        }
        // Others are served before returning, so their ready events this round are not lost;
        // POLLHUP or POLLERR on the awaited descriptor also ends the wait.
        if (fds[0].revents) return;
    }
}

int CTaskIO::connectAsInput() {
    // One child input at a time; reconnecting clears m_inputClosed, so a closed object can feed a
    // new child.
    if (m_wfd >= 0) throwInvalid("task input/output is already the input of a running child");
    auto [r, w] = makePipe();
    // Non-blocking, so writeSome sees EAGAIN instead of stalling the thread.
    sys::fcntl(w, F_SETFL, O_NONBLOCK);
    m_wfd = w;
    m_inputClosed = false;
    return r;
}

int CTaskIO::connectAsOutput() {
    if (m_rfd >= 0) throwInvalid("task input/output is already the output of a running child");
    auto [r, w] = makePipe();
    sys::fcntl(r, F_SETFL, O_NONBLOCK);
    m_rfd = r;
    m_eof = false;
    m_failed = false;
    return w;
}

// Non-blocking flush used while others wait; it also delivers an end-of-file requested by close()
// before the start once the buffer empties.
void CTaskIO::sendPending() {
    if (m_wfd < 0) return;
    if (!writeSome(false)) return;
    if (m_closeAtStart && m_pending.empty()) {
        m_closeAtStart = false;
        closeFd(m_wfd);
        m_inputClosed = true;
    }
}

// Returns true when the buffer is empty or, without `block`, would block; false after a write
// error, which drops the buffer, closes the input and sets m_failed, or throws when blocking.
bool CTaskIO::writeSome(bool block) {
    CNoSigpipe guard;
    while (!m_pending.empty()) {
        ssize_t n = sys::write(m_wfd, m_pending.data(), m_pending.size());
        if (n > 0) {
            m_pending.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EAGAIN) {
            if (!block) return true;
            // While this write waits, other objects keep moving.
            waitMovingOthers(m_wfd, POLLOUT);
        } else if (n < 0) {
            int err = errno;
            if (err == EPIPE) guard.raised();
            m_pending.clear();
            m_failed = true;
            closeFd(m_wfd);
            m_inputClosed = true;
            if (block) throwOsError("write", "child's input", err);
            return false;
        }
    }
    return true;
}

void CTaskIO::writeBytes(const std::string& bytes) {
    if (m_inputClosed) throwInvalid("task input/output: the input is closed");
    m_pending += bytes;
    if (m_wfd >= 0) writeSome(true);  // before the start it waits in m_pending
}

void CTaskIO::writeLine(const iastring& line) {
    std::string bytes;
    if (m_highSurrogate) {
        // A high surrogate left by writeChar can no longer be paired, so it becomes U+FFFD ahead
        // of the line.
        appendUtf8(bytes, 0xFFFD);
        m_highSurrogate = 0;
    }
    bytes += quillon::toUtf8(line);
    bytes += '\n';
    writeBytes(bytes);
}

void CTaskIO::writeChar(char16_t c) {
    std::string bytes;
    // A high surrogate is held for its partner: D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200
    // = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (m_highSurrogate) appendUtf8(bytes, 0xFFFD);
        m_highSurrogate = c;
        if (!bytes.empty()) writeBytes(bytes);
        return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF && m_highSurrogate) {
        appendUtf8(bytes, 0x10000 + ((char32_t(m_highSurrogate) - 0xD800) << 10) + (char32_t(c) - 0xDC00));
    } else {
        if (m_highSurrogate) appendUtf8(bytes, 0xFFFD);
        appendUtf8(bytes, (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
    }
    m_highSurrogate = 0;
    writeBytes(bytes);
}

// Connected: blocks until the buffer is sent, then sends end-of-file. Not yet connected:
// m_closeAtStart makes sendPending close the input after the buffered text.
void CTaskIO::close() {
    if (m_highSurrogate) {
        std::string bytes;
        appendUtf8(bytes, 0xFFFD);
        m_highSurrogate = 0;
        if (!m_inputClosed) m_pending += bytes;
    }
    if (m_wfd >= 0) {
        writeSome(true);
        closeFd(m_wfd);
        m_inputClosed = true;
    } else if (!m_inputClosed) {
        m_closeAtStart = true;  // not started yet: end-of-file follows the buffered text
    }
}

void CTaskIO::pumpInput() {
    if (m_wfd < 0) return;
    // Closes the input once everything is written; after a write error writeSome has already
    // closed it.
    if (writeSome(false) && m_pending.empty()) endInput();
}

// Unsent text is discarded.
void CTaskIO::endInput() {
    m_pending.clear();
    m_closeAtStart = false;
    if (m_wfd >= 0) {
        closeFd(m_wfd);
        m_inputClosed = true;
    }
}

// Reads until EAGAIN; a read of 0 or any other error ends the output and sets m_eof.
void CTaskIO::pumpOutput() {
    if (m_rfd < 0) return;
    char buf[65536];
    for (;;) {
        ssize_t n = sys::read(m_rfd, buf, sizeof buf);
        if (n > 0) {
            m_received.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) return;
        closeFd(m_rfd);  // end of output, or an error that ends it
        m_eof = true;
        return;
    }
}

void CTaskIO::endOutput() {
    pumpOutput();
    // Whatever the child writes after this point is lost.
    if (m_rfd >= 0) {
        closeFd(m_rfd);
        m_eof = true;
    }
}

bool CTaskIO::fill() {
    // Once more than 64 KiB has been consumed, that prefix is dropped so m_received does not grow
    // for a long-running child.
    if (m_pos > 65536) {
        m_received.erase(0, m_pos);
        m_pos = 0;
    }
    for (;;) {
        if (m_rfd < 0) return false;
        size_t before = m_received.size();
        pumpOutput();
        // True only when new bytes arrived; false when the output has ended.
        if (m_received.size() > before) return true;
        if (m_rfd < 0) return false;
        waitMovingOthers(m_rfd, POLLIN);
    }
}

// Lines end at LF with a CR before it removed: "ab\r\ncd" gives "ab", then "cd" once the output
// ends. False only when nothing remains and no low surrogate waits.
bool CTaskIO::readLine(iastring& line) {
    line.clear();
    size_t nl;
    while ((nl = m_received.find('\n', m_pos)) == std::string::npos) {
        if (!fill()) break;
    }
    size_t end = nl == std::string::npos ? m_received.size() : nl;
    if (end == m_pos && nl == std::string::npos && !m_lowSurrogate) {
        m_failed = true;
        return false;
    }
    size_t stop = (end > m_pos && m_received[end - 1] == '\r') ? end - 1 : end;
    // A low surrogate left by readChar starts the line, completing the pair.
    if (m_lowSurrogate) line.push_back(std::exchange(m_lowSurrogate, 0));
    line += quillon::fromUtf8(std::string_view(m_received).substr(m_pos, stop - m_pos));
    m_pos = nl == std::string::npos ? end : nl + 1;
    return true;
}

bool CTaskIO::readChar(char16_t& c) {
    if (m_lowSurrogate) {
        c = std::exchange(m_lowSurrogate, 0);
        return true;
    }
    if (m_pos >= m_received.size() && !fill()) {
        m_failed = true;
        return false;
    }
    auto lead = static_cast<unsigned char>(m_received[m_pos]);
    // 0xxxxxxx is 1 byte, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; any other lead counts as 1 and
    // becomes U+FFFD. Fewer bytes are used only when the output ends first.
    size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    while (m_received.size() - m_pos < len && fill()) {
    }
    len = std::min(len, m_received.size() - m_pos);
    auto it = m_received.begin() + static_cast<std::ptrdiff_t>(m_pos);
    char32_t cp = 0xFFFD;
    if (utf8::is_valid(it, it + static_cast<std::ptrdiff_t>(len))) {
        cp = utf8::unchecked::peek_next(it);
    } else {
        len = 1;  // a broken sequence costs one byte and gives one replacement
    }
    m_pos += len;
    // U+1F600 returns D83D now and keeps DE00 for the next readChar or readLine.
    if (cp > 0xFFFF) {
        c = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        m_lowSurrogate = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        c = static_cast<char16_t>(cp);
    }
    return true;
}

}  // namespace syslib
