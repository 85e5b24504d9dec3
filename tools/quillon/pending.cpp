#include <cstdio>

#include "host/moobjects.h"
#include "host/msglib.h"
#include "host/sy/filesystem.h"
#include "host/sy/sysinfo.h"
#include "tools/quillon/commands.h"

namespace quillon {
namespace {

// How to finish the staged replacements after the restart, for this run's system root.
std::string completeCommand() {
    const std::string& root = CMoObjects::config().root;
    return root == "/" ? "quillon complete-pending" : "quillon --root " + root + " complete-pending";
}

}  // namespace

// Nothing reboots the machine or logs anyone out during a run: the requests are listed here.
void reportPendingActions() {
    try {
        ISyslibFactory& sys = CMoObjects::getSyslibFactory();
        for (const auto& a : sys.getSystemInfo().pendingActions())
            std::fprintf(stderr, "quillon: pending: %s\n", toUtf8(a.text).c_str());
        for (const auto& r : sys.getFileSystem().getPendingReplacements())
            std::fprintf(stderr, "quillon: pending: replace %s by %s after a restart (%s)\n", toUtf8(r.target).c_str(),
                         toUtf8(r.staged).c_str(), completeCommand().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon: pending actions unknown: %s\n", e.what());
    }
}

int completePendingReplacements() {
    CModuleLogBook& book = CMoObjects::getLogBook();
    int rc = 0;
    try {
        for (const auto& r : CMoObjects::getSyslibFactory().getFileSystem().completePendingReplacements()) {
            const std::string target = toUtf8(r.target), staged = toUtf8(r.staged), problem = toUtf8(r.problem);
            switch (r.state) {
                case CSyPendingReplacement::DONE:
                    std::printf("replaced %s\n", target.c_str());
                    book.log(u"Replaced " + r.target + u" by " + r.staged, __LINE__);
                    break;
                case CSyPendingReplacement::GONE:
                    std::fprintf(stderr, "quillon: dropped: %s: its staged file is gone: %s\n", target.c_str(), problem.c_str());
                    book.log(u"Dropped the replacement of " + r.target + u": " + r.problem, __LINE__);
                    rc = 1;
                    break;
                case CSyPendingReplacement::PENDING:
                    std::fprintf(stderr, "quillon: not replaced yet: %s: %s\n", target.c_str(), problem.c_str());
                    book.log(u"Could not replace " + r.target + u" yet: " + r.problem, __LINE__);
                    rc = 1;
                    break;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon: complete-pending: %s\n", e.what());
        return 1;
    }
    return rc;
}

// 0: nothing to change, 3: changes planned, 4: a row would fail; an error of the run
// itself keeps its own status.
// A run that failed prints nothing on stdout, its counts neither: they go to stderr then.
int reportPreview(int rc) {
    const IPreview::CCounts c = CMoObjects::getPreview().counts();
    std::fprintf(rc != 0 ? stderr : stdout, "preview: %ld in sync, %ld to change, %ld would fail\n", c.inSync, c.change, c.fail);
    std::fflush(stdout);
    if (rc != 0) return rc;
    return c.fail ? 4 : c.change ? 3 : 0;
}

}  // namespace quillon
