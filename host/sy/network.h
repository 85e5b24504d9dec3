// Network service: host names, NICs, hosts and services entries.
#pragma once

#include "host/syslib.h"

class ISyNetworkService {
public:
    virtual ~ISyNetworkService() = default;
};
