// Copies SRC to DST through the file-system service with the given eCopyMode flags and
// prints the elapsed nanoseconds: the in-process side of bench/copy.sh.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "host/sy/filesystem.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: copy_bench SRC DST MODE   (MODE: eCopyMode flags, e.g. 0x3 or 0x133)\n");
        return 2;
    }
    const unsigned mode = unsigned(std::strtoul(argv[3], nullptr, 0));
    try {
        auto sys = createSyslibFactory(CSyslibConfig{});
        ISyFileSystem& fs = sys->getFileSystem();
        auto src = fs.makePath(quillon::fromUtf8(argv[1]));
        auto dst = fs.makePath(quillon::fromUtf8(argv[2]));
        auto t0 = std::chrono::steady_clock::now();
        fs.getNode(*src)->copy(*dst, mode, nullptr);
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%lld\n", static_cast<long long>(ns));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "copy_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
