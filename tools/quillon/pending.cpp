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

namespace quillon {

// 0: nothing to change, 3: changes planned, 4: a row would fail; an error of the run
// itself keeps its own status.
int reportPreview(int rc) {
    const IPreview::CCounts c = CMoObjects::getPreview().counts();
    std::printf("preview: %ld in sync, %ld to change, %ld would fail\n", c.inSync, c.change, c.fail);
    std::fflush(stdout);
    if (rc != 0) return rc;
    return c.fail ? 4 : c.change ? 3 : 0;
}

}  // namespace quillon
