// Host names shared by the network and account services.
#pragma once

#include <string>

#include "host/syslib.h"

namespace syslib {

// gethostname(2).
std::string machineHostName();
// The configured host name when set, else the machine's.
std::string effectiveHostName(const CSyslibConfig& config);

}  // namespace syslib
