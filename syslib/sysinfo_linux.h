// The parts of the system information that are read from text, apart for tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/sy/sysinfo.h"

namespace syslib {

struct CKernelVersion {
    std::string major, minor, build;
};

// "6.1.0-18-amd64" gives 6, 1, 0; leading digits of each dotted part; missing parts "0".
CKernelVersion parseKernelRelease(const std::string& release);

// The machine this code was compiled for, in uname(2)'s spelling.
const char* buildMachine();
int bitsOfMachine(const std::string& machine);
// "x86_64" and "i686" give "x86", "aarch64" and "armv7l" give "arm" ...
std::string cpuFamilyOfMachine(const std::string& machine);

// Readable files below `dir`, sorted by name, in sysctl names: subdirectories joined with
// ".", a "." inside a name written as "/".
std::vector<CSyNameValue> readKernelParameters(const std::string& dir);

std::unique_ptr<ISySystemInfo> makeSystemInfoAt(const std::string& root, const std::string& kernelDir);

}  // namespace syslib
