// The pattern matcher: first byte picks syntax and case, then pattern NUL value.
#include "fuzz/fuzz_support.h"
#include "host/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto parts = fuzz::split(data + 1, size - 1, '\0', 2);
    const iastring pattern = quillon::fromUtf8(parts[0]), value = quillon::fromUtf8(parts[1]);
    const bool lines = data[0] & 1, anyCase = data[0] & 2;
    try {
        CIaPattern p(pattern, lines ? CIaPattern::LINES : CIaPattern::WILDCARDS);
        if (!p.match(value, anyCase) || lines) return 0;
        // A whole-text match: the pieces, one per element, are the value cut apart.
        fuzz::require(p.stringTokens().size() == p.patternElements().size());
        iastring joined;
        for (const auto& piece : p.stringTokens()) joined += piece;
        fuzz::require(joined == value);
    } catch (const EIaPatternSyntax&) {
        fuzz::require(lines);  // only line patterns can be malformed
    }
    return 0;
}
