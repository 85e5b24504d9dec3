// The extraction itself: every archive of the list, in order, into one target directory.
#pragma once

#include "tools/tormex/exitcode.h"
#include "tools/tormex/options.h"

namespace tormex {

// Returns the class of the first failure, or Exit::ok.
Exit extract(const Options& options);

}  // namespace tormex
