// System-information service: OS names, versions, memory, special directories, pending actions.
#pragma once

#include "host/syslib.h"

class ISySystemInfo {
public:
    virtual ~ISySystemInfo() = default;
};
