#include "syslib/process_reaper.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>

#include "syslib/oserror.h"
#include "syslib/syscalls.h"

namespace syslib {
namespace {

enum eSlotState : int { FREE = 0, WATCHING = 1, ENDED = 2, ORPHAN = 3 };

// Fixed storage: the handler may touch nothing that allocates. The main side changes a
// slot only with SIGCHLD blocked, so handler and owner never race on one slot; the
// installer calls the library from one thread.
struct CSlot {
    std::atomic<pid_t> pid{0};
    std::atomic<int> status{0};
    std::atomic<int> state{FREE};
};
constexpr int kSlots = 4096;
CSlot g_slots[kSlots];
std::atomic<int> g_used{0};  // slots [0, g_used) have been taken at some time
struct sigaction g_previous {};
bool g_installed = false;

// In the handler, or with SIGCHLD blocked.
void reapSlot(CSlot& s) {
    const pid_t pid = s.pid.load();
    int st = 0;
    if (sys::g_calls.waitpid(pid, &st, WNOHANG) != pid) return;  // in the handler: never blocks
    if (s.state.load() == ORPHAN) {
        s.pid.store(0);
        s.state.store(FREE);
    } else {
        s.status.store(st);
        s.state.store(ENDED);
    }
}

void onChild(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    const int used = g_used.load();
    for (int i = 0; i < used; ++i) {
        const int state = g_slots[i].state.load();
        if (state == WATCHING || state == ORPHAN) reapSlot(g_slots[i]);
    }
    errno = saved;
    // A handler the host had keeps its calls.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN && g_previous.sa_handler) {
        g_previous.sa_handler(sig);
    }
}

class CSigchldBlocked {
public:
    CSigchldBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sys::pthreadSigmask(SIG_BLOCK, &set, &m_old);
    }
    ~CSigchldBlocked() { sys::pthreadSigmask(SIG_SETMASK, &m_old, nullptr); }
    CSigchldBlocked(const CSigchldBlocked&) = delete;
    CSigchldBlocked& operator=(const CSigchldBlocked&) = delete;

private:
    sigset_t m_old;
};

bool installHandler() {
    if (g_installed) return true;
    struct sigaction old {};
    if (sys::sigaction(SIGCHLD, nullptr, &old) != 0) return false;
    // A host that ignores SIGCHLD has the kernel reap every child: nothing to add.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return false;
    struct sigaction act {};
    act.sa_sigaction = &onChild;
    act.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&act.sa_mask);
    g_previous = old;
    if (sys::sigaction(SIGCHLD, &act, nullptr) != 0) return false;
    g_installed = true;
    return true;
}

CSlot* slotOf(pid_t pid) {
    const int used = g_used.load();
    for (int i = 0; i < used; ++i) {
        if (g_slots[i].pid.load() == pid && g_slots[i].state.load() != FREE) return &g_slots[i];
    }
    return nullptr;
}

void release(CSlot& s) {
    s.pid.store(0);
    s.state.store(FREE);
}

}  // namespace

bool reaperWatch(pid_t pid) {
    CSigchldBlocked blocked;
    if (!installHandler()) return false;
    for (int i = 0; i < kSlots; ++i) {
        CSlot& s = g_slots[i];
        if (s.state.load() != FREE) continue;
        s.pid.store(pid);
        s.state.store(WATCHING);
        if (i >= g_used.load()) g_used.store(i + 1);
        reapSlot(s);  // it may have ended before the watch began
        return true;
    }
    return false;
}

CReapResult reaperCollect(pid_t pid, bool block) {
    CSigchldBlocked blocked;
    CSlot* s = slotOf(pid);
    if (!s) return {true, true, 0};
    if (s->state.load() == WATCHING) {
        int st = 0;
        const pid_t r = sys::waitpid(pid, &st, block ? 0 : WNOHANG);
        if (r == 0) return {};
        release(*s);
        return r < 0 ? CReapResult{true, true, 0} : CReapResult{true, false, st};
    }
    const CReapResult result{true, false, s->status.load()};
    release(*s);
    return result;
}

void reaperForget(pid_t pid) {
    CSigchldBlocked blocked;
    CSlot* s = slotOf(pid);
    if (!s) return;
    if (s->state.load() == ENDED) release(*s);
    else s->state.store(ORPHAN);
}

}  // namespace syslib
