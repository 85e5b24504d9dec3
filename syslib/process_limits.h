// Resource limits of the running process.
#pragma once

#include <vector>

#include "host/sy/process.h"

namespace syslib {

CSyResourceLimit resourceLimit(eSyResource which);
void setResourceLimit(eSyResource which, const CSyResourceLimit& limit);
std::vector<eSyResource> availableResources();

}  // namespace syslib
