// Constructors of the services, one per concern file.
#pragma once

#include <memory>

#include "host/syslib.h"

// Each function builds one service from the shared configuration and hands it back as a shared
// pointer; the file system alone is also given the factory.
std::shared_ptr<ISyProcessService> makeProcessService(const CSyslibConfig& config);
std::shared_ptr<ISyAccountService> makeAccountService(const CSyslibConfig& config);
std::shared_ptr<ISyFileSystem> makeFileSystem(const CSyslibConfig& config, ISyslibFactory& factory);
std::shared_ptr<ISyNetworkService> makeNetworkService(const CSyslibConfig& config);
std::shared_ptr<ISySystemInfo> makeSystemInfo(const CSyslibConfig& config);
