// Children started without waiting are reaped the moment they end. A SIGCHLD handler
// collects the wait status of each watched child into a slot, where the child's owner
// finds it later; without it a child nobody asks about would stay a zombie for the rest
// of a long installation. Only watched pids are ever waited for here, so programs the
// installer runs by other means keep their own statuses.
#pragma once

#include <sys/types.h>

namespace syslib {

struct CReapResult {
    bool ended = false;  // the child has ended and is reaped
    bool lost = false;   // ended, but its status went elsewhere (SIGCHLD ignored by the host)
    int status = 0;      // the wait status, when ended and not lost
};

// Starts watching a running child. False when it cannot be watched (no free slot, or the
// host ignores SIGCHLD): its owner then reaps it when asked, as before.
bool reaperWatch(pid_t pid);
// A watched child: whether it has ended, reaping it now if the handler has not yet; with
// `block`, waits for its end. The watch ends with the child.
CReapResult reaperCollect(pid_t pid, bool block);
// The owner is gone: the slot is given up once the child has ended.
void reaperForget(pid_t pid);

}  // namespace syslib
