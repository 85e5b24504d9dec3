// File-system service: paths, nodes, copies, versions, ACLs, mounts, exports, streams.
#pragma once

#include "host/syslib.h"

class ISyFileSystem {
public:
    virtual ~ISyFileSystem() = default;
};
