// The "#[%]ZOL" scan: the first byte is a piece size; fed in pieces or whole, the same records.
#include "fuzz/fuzz_support.h"
#include "osmod/zolscan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = std::size_t(data[0]) + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    CZolScanner whole, pieces;
    whole.feed(bytes);
    whole.finish();
    for (std::size_t at = 0; at < bytes.size(); at += piece) pieces.feed(bytes.substr(at, piece));
    pieces.finish();
    fuzz::require(whole.complete() == pieces.complete());
    if (whole.complete())
        for (std::size_t k = 0; k < kZolKeys.size(); ++k) fuzz::require(whole.value(k) == pieces.value(k));
    return 0;
}
