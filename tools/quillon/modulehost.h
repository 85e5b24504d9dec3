// Loading the module and calling its classes, shared by the commands of the host program.
#pragma once

#include <string>

#include "host/registry.h"

namespace quillon {

class CModuleHost {
public:
    CModuleHost() = default;
    ~CModuleHost();
    CModuleHost(const CModuleHost&) = delete;
    CModuleHost& operator=(const CModuleHost&) = delete;

    // Returns false and sets `error` to dlerror()'s text when the module cannot be loaded.
    bool load(const std::string& path, std::string& error);
    void unload();
    // The class's single object, or null for an unknown class.
    static IModBase* object(const iastring& className);
};

// The exception in flight as "<exception class>: <text>"; call from a catch block.
std::string describeCurrentException();
// A class or method name for the one-line report: control characters escaped, cut.
std::string reportedName(const std::string& name);
// The class name of the exception in flight, e.g. "EIaOsCheck", "std::domain_error".
std::string currentExceptionClass();

}  // namespace quillon
