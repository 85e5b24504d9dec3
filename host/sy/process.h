// Process service: the running process, child applications, task input/output.
#pragma once

#include <sys/types.h>

#include "host/syslib.h"

class CModuleLogBook;

enum eTaskStatusType { TST_INITIAL = 0, TST_RUNNING = 1, TST_FINISHED = 2, TST_ERROR = 3 };

class ISyEnvironment : public IIaUnknown {
public:
    virtual iastring getVariable(const iastring& name) const = 0;
    virtual bool hasVariable(const iastring& name) const = 0;
    virtual void setVariable(const iastring& name, const iastring& value) = 0;
    virtual void unsetVariable(const iastring& name) = 0;
    virtual args_t variables() const = 0;
    virtual uid_t userId() const = 0;
    virtual gid_t groupId() const = 0;
    virtual uid_t effectiveUserId() const = 0;
    virtual gid_t effectiveGroupId() const = 0;
    virtual iastring workingDirectory() const = 0;
    // For the running process's environment this changes the process's directory.
    virtual void setWorkingDirectory(const iastring& dir) = 0;
};

// Lines and characters between the installer and a child's pipe.
class ISyTaskIO : public IIaUnknown {
public:
    virtual bool readLine(iastring& line) = 0;  // false at end of input
    virtual bool readChar(char16_t& c) = 0;
    virtual void writeLine(const iastring& line) = 0;
    virtual void writeChar(char16_t c) = 0;
    virtual void close() = 0;
};

class ISyChildApplication : public IIaUnknown {
public:
    virtual void setExecutable(const iastring& path) = 0;
    virtual void setArguments(const iastringlist& args) = 0;
    // One text split at `separator` (empty parts dropped).
    virtual void setArguments(const iastring& text, const iastring& separator) = 0;
    virtual void setEnvironment(CIaRef<ISyEnvironment> env) = 0;
    virtual void setInput(CIaRef<ISyTaskIO> io) = 0;
    virtual void setOutput(CIaRef<ISyTaskIO> io) = 0;
    // Throws ESyException when the program cannot be started (errno of the exec).
    virtual void start(bool wait) = 0;
    virtual void wait() = 0;
    virtual eTaskStatusType status() = 0;
    virtual int returnCode() const = 0;
    virtual pid_t pid() const = 0;
    virtual void cancel() = 0;
};

class ISyProcess : public IIaUnknown {
public:
    virtual void attachLogBook(CModuleLogBook* book) = 0;
    virtual CIaRef<ISyEnvironment> environment() = 0;
    virtual CIaRef<ISyChildApplication> createChildApplication() = 0;
};

class ISyProcessService {
public:
    virtual ~ISyProcessService() = default;
    virtual CIaRef<ISyProcess> currentProcess() = 0;
    virtual CIaRef<ISyEnvironment> newEnvironment() = 0;
    virtual CIaRef<ISyChildApplication> newChildApplication() = 0;
    virtual CIaRef<ISyTaskIO> newTaskIO() = 0;
};
