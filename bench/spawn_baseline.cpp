// Starts /bin/true N times through the system library's child application, waiting for
// each: the spawn cost that a table row of /bin/true pays besides the engine's own work.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/sy/process.h"

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    auto sys = createSyslibFactory(CSyslibConfig{});
    auto process = sys->getProcessService().currentProcess();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        auto child = process->createChildApplication();
        child->setExecutable(u"/bin/true");
        child->setArguments(u"", u" ");
        child->start(true);
        if (child->returnCode(true) != 0) return 1;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%lld\n", static_cast<long long>(ns));
    return 0;
}
