// The version resource reader over any file.
#include <fcntl.h>

#include "fuzz/fuzz_support.h"
#include "syslib/fsinternal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input is written over input.exe in the scratch root on every run, and the full path that
    // write returns is read through AT_FDCWD.
    const std::string file = fuzz::scratch().write("input.exe", std::string_view(reinterpret_cast<const char*>(data), size));
    CSyVersionInfo info;
    syslib::fs::readPeVersionAt(AT_FDCWD, file, info);
    // The result is not checked: only crashes and sanitizer faults count here.
    return 0;
}
