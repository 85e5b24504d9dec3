// Copies SRC to DST through the file-system service with the given eCopyMode flags and
// prints the elapsed nanoseconds: the in-process side of bench/copy.sh. With "bar" the copy
// reports to the host's progress display on a pseudo-terminal, as on a person's screen, to
// measure what the bar costs.
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "host/gui.h"
#include "host/sy/filesystem.h"
#include "runtime/progress_display.h"

namespace {

class CBenchGui final : public IGui {
public:
    explicit CBenchGui(IProgress& p) : m_p(p) {}
    void errorOutput(const iastring&) override {}
    void statusDisplay(const iastring&) override {}
    IProgress& progress() override { return m_p; }

private:
    IProgress& m_p;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "bar") == 0)) {
        std::fprintf(stderr, "usage: copy_bench SRC DST MODE [bar]   (MODE: eCopyMode flags, e.g. 0x3 or 0x133)\n");
        return 2;
    }
    const unsigned mode = unsigned(std::strtoul(argv[3], nullptr, 0));
    int master = -1, slave = -1;
    std::unique_ptr<quillon::CProgressDisplay> display;
    std::unique_ptr<CBenchGui> gui;
    std::thread drain;
    if (argc == 5) {
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            std::perror("copy_bench: openpty");
            return 1;
        }
        // The terminal's reader: what a person's terminal does with the bytes.
        drain = std::thread([master] {
            char buf[4096];
            while (::read(master, buf, sizeof buf) > 0) {
            }
        });
        display = std::make_unique<quillon::CProgressDisplay>(slave, false, std::chrono::steady_clock::now, true);
        gui = std::make_unique<CBenchGui>(*display);
    }
    int rc = 0;
    try {
        auto sys = createSyslibFactory(CSyslibConfig{});
        ISyFileSystem& fs = sys->getFileSystem();
        auto src = fs.makePath(quillon::fromUtf8(argv[1]));
        auto dst = fs.makePath(quillon::fromUtf8(argv[2]));
        auto t0 = std::chrono::steady_clock::now();
        fs.getNode(*src)->copy(*dst, mode, gui.get());
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%lld\n", static_cast<long long>(ns));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "copy_bench: %s\n", e.what());
        rc = 1;
    }
    if (drain.joinable()) {
        display.reset();
        ::close(slave);  // the reader sees the end
        drain.join();
        ::close(master);
    }
    return rc;
}
