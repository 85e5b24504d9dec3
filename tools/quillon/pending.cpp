#include <cstdio>

#include "host/moobjects.h"
#include "host/sy/sysinfo.h"
#include "tools/quillon/commands.h"

namespace quillon {

// Nothing reboots the machine or logs anyone out during a run: the requests are listed here.
void reportPendingActions() {
    try {
        for (const auto& a : CMoObjects::getSyslibFactory().getSystemInfo().pendingActions())
            std::fprintf(stderr, "quillon: pending: %s\n", toUtf8(a.text).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon: pending actions unknown: %s\n", e.what());
    }
}

}  // namespace quillon
