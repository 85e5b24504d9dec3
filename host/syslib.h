// The system abstraction library: every OS access of the module goes through it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "host/exceptions.h"
#include "host/iastring.h"
#include "host/unknown.h"

class ISyProcessService;
class ISyAccountService;
class ISyFileSystem;
class ISyNetworkService;
class ISySystemInfo;

// Iterators stand on their first element when new.
template <class T>
class ISyIterator : public IIaUnknown {
public:
    virtual bool isDone() const = 0;
    virtual T get() const = 0;
    virtual void next() = 0;
};

template <class T>
class IIaPIterGeneric : public IIaUnknown {
public:
    virtual void first() = 0;
    virtual bool isDone() const = 0;
    virtual T get() const = 0;
    virtual void next() = 0;
};

// A file's text before and after an edit that is only planned, as a preview shows it.
struct CSyFileEdit {
    std::string path;
    std::string before, after;  // bytes as they are
};

struct CSyslibConfig {
    std::string root = "/";  // system root: etc/passwd, etc/hosts … are read below it
    std::string hostname;    // configured (possibly virtual) host name; "" : the machine's
    // How long a host look-up may wait for the name service before it fails.
    std::chrono::milliseconds resolveTimeout{std::chrono::seconds(10)};
};

class ISyslibFactory {
public:
    virtual ~ISyslibFactory() = default;
    virtual ISyProcessService& getProcessService() = 0;
    virtual ISyAccountService& getAccountService() = 0;
    virtual ISyFileSystem& getFileSystem() = 0;
    virtual ISyNetworkService& getNetworkService() = 0;
    virtual ISySystemInfo& getSystemInfo() = 0;
    virtual const CSyslibConfig& config() const = 0;
};

std::unique_ptr<ISyslibFactory> createSyslibFactory(const CSyslibConfig& config);
