// The services file's lines: parsed, written back and parsed again to the same entry; merged.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "host/exceptions.h"
#include "syslib/network_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> lines;
    std::optional<syslib::CServiceLine> first;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        const auto entry = syslib::parseServiceLine(line);
        if (!entry) continue;
        // Only the first accepted entry is kept; it is the one merged below.
        if (!first) first = entry;
        // Formatting and then parsing again must return the same names, port and protocol; no
        // other fields are compared.
        const auto again = syslib::parseServiceLine(syslib::formatServiceLine(*entry));
        fuzz::require(again && again->names == entry->names && again->port == entry->port &&
                      again->protocol == entry->protocol);
    }
    if (!first) return 0;
    for (int mode = 0; mode < 4; ++mode) {
        // Each of the modes 0 to 3 merges into a fresh copy of all lines; ESyException is an
        // accepted refusal.
        std::vector<std::string> copy = lines;
        try {
            syslib::mergeServices(copy, *first, mode);
        } catch (const ESyException&) {
        }
    }
    return 0;
}
