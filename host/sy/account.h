// Account service: users and groups under the system root.
#pragma once

#include "host/syslib.h"

class ISyAccountService {
public:
    virtual ~ISyAccountService() = default;
};
