// Threads beside the installer's own that take no signals.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace quillon {

// A signal handler (SIGCHLD's reaper) must run on the thread that blocks the signal around
// its own work, never on one beside it: a handler there would take a child's exit status
// from under the thread that waits for it. A new thread inherits the mask it starts with.
template <class F>
std::thread quietThread(F&& f) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread t(std::forward<F>(f));
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return t;
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
}

}  // namespace quillon
