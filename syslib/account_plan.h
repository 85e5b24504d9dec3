// The account files as planned changes would leave them, written nowhere (previews).
#pragma once

#include <string>

#include "host/sy/account.h"

namespace syslib::acct {

CIaRef<ISyAccountFilesPlan> makeAccountFilesPlan(const std::string& root);

}  // namespace syslib::acct
