// Sweeps a file-changing operation over the failures of every system call it makes: for
// each call of the seam table and each error, the first, second, … occurrence fails, until
// the operation completes without reaching it. After each run the temporary root holds the
// old state or the new one (bytes, modes, link targets, nothing more), and a failure names
// a path of the root and the OS's own text.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "host/syslib.h"
#include "support/system_root.h"

namespace syslib::sys {
struct CSyscalls;
}

namespace testing_support {

struct CFaultOp {
    const char* what;
    std::vector<CEtcFile> etc;                                // the root's etc files
    std::function<void(const CSystemRoot&)> setUp;            // the rest of the old state
    std::function<void(ISyslibFactory&, const CSystemRoot&)> act;  // the operation
    void (*base)(syslib::sys::CSyscalls&) = nullptr;          // calls changed in every run
    // Each node old or new on its own (a merge into an existing tree is atomic per file);
    // else the whole root is one or the other.
    bool perNode = false;
};

// Sweeps `op`; failures are reported through GoogleTest. Answers the number of faulted
// runs, so a caller can see the sweep reached the operation at all.
int sweepFaults(const CFaultOp& op, const std::vector<int>& errors);

}  // namespace testing_support
