// The hosts file's lines: parsed, looked up both ways, merged.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "host/exceptions.h"
#include "syslib/network_files.h"

// Every line is kept for the merges, passed through canonicalAddress, and added to `parsed` when
// parseHostLine accepts it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<std::string> lines;
    std::vector<syslib::CHostLine> parsed;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
        syslib::canonicalAddress(line);
        if (auto h = syslib::parseHostLine(line)) parsed.push_back(std::move(*h));
    }
    if (parsed.empty()) return 0;
    const syslib::CHostLine& h = parsed.front();
    // The first parsed entry drives both look-ups: by its first name, if it has one, and by its
    // address.
    if (!h.names.empty()) syslib::hostsFileAnswer(parsed, h.names.front());
    syslib::hostsFileName(parsed, h.address);
    for (int mode = 0; mode < 4; ++mode) {
        // Each of the modes 0 to 3 gets a fresh copy of all lines, so one merge's edits never feed
        // the next; ESyException is an accepted refusal.
        std::vector<std::string> copy = lines;
        try {
            syslib::mergeHosts(copy, h.names, {h.address}, mode);
        } catch (const ESyException&) {
        }
    }
    return 0;
}
