// Argument splitting of a program's command line: separator NUL text.
#include "fuzz/fuzz_support.h"
#include "host/sy/process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split(data, size, '\0', 2);
    const iastringlist args = sySplitArguments(quillon::fromUtf8(parts[1]), quillon::fromUtf8(parts[0]));
    std::size_t total = 0;
    for (const auto& a : args) total += a.size();
    fuzz::require(total <= quillon::fromUtf8(parts[1]).size());  // splitting never adds text
    return 0;
}
