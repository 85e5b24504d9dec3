// Process service: the running process, child applications, task input/output,
// programs run as another user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "host/syslib.h"

class CModuleLogBook;

enum eTaskStatusType { TST_INITIAL = 0, TST_RUNNING = 1, TST_FINISHED = 2, TST_ERROR = 3 };

// A variable of an environment: name and value.
using CSyVariable = std::pair<iastring, iastring>;

// Resource limits of the running process (getrlimit(2)). OFILE is the BSD name of NOFILE
// and VMEM the older name of AS; on Linux each pair is one limit.
enum eSyResource {
    SY_RES_CPU = 0, SY_RES_FSIZE = 1, SY_RES_DATA = 2, SY_RES_STACK = 3, SY_RES_CORE = 4, SY_RES_MEMLOCK = 5,
    SY_RES_NOFILE = 6, SY_RES_OFILE = 7, SY_RES_NPROC = 8, SY_RES_RSS = 9, SY_RES_VMEM = 10, SY_RES_AS = 11
};
// Seconds (CPU), processes (NPROC), descriptors (NOFILE) or bytes (the others).
struct CSyResourceLimit {
    static constexpr std::uint64_t UNLIMITED = ~std::uint64_t(0);
    std::uint64_t current = UNLIMITED;
    std::uint64_t maximum = UNLIMITED;
};

// A set of variables, ids, umask and working directory. The running process's
// environment reads and changes the process itself; a new environment starts empty
// (no variables, no ids, no umask, no directory) and is what a child gets when it is
// handed to ISyChildApplication::setEnvironment.
class ISyEnvironment : public IIaUnknown {
public:
    virtual bool isCurrentProcess() const = 0;

    // Throws NOT_FOUND when the variable is not set.
    virtual iastring getVariable(const iastring& name) const = 0;
    virtual bool hasVariable(const iastring& name) const = 0;
    // An empty name or one holding "=" is INVALID_ARGUMENT.
    virtual void setVariable(const iastring& name, const iastring& value) = 0;
    virtual void unsetVariable(const iastring& name) = 0;
    virtual args_t variables() const = 0;
    // Over the variables as they are now, in name order; later changes do not reach it.
    virtual CIaRef<ISyIterator<CSyVariable>> variableIterator() const = 0;

    // Absent only for a new environment whose id was never set.
    virtual std::optional<uid_t> userId() const = 0;
    virtual std::optional<gid_t> groupId() const = 0;
    virtual std::optional<uid_t> effectiveUserId() const = 0;
    virtual std::optional<gid_t> effectiveGroupId() const = 0;
    // A password that is not empty is checked against the account's shadow entry under
    // the system root first; a wrong one throws (EACCES) and changes nothing.
    // Running process: the real uid changes and the effective and saved ids stay, so the
    // change can be undone; set groups before users (a non-root effective user may no
    // longer change its group).
    virtual void setUserId(uid_t uid, const iastring& password) = 0;
    virtual void setGroupId(gid_t gid) = 0;
    virtual void setEffectiveUserId(uid_t uid, const iastring& password) = 0;
    virtual void setEffectiveGroupId(gid_t gid) = 0;

    // Permission bits, 0 to 0777; absent for a new environment whose umask was never set.
    virtual std::optional<mode_t> umask() const = 0;
    virtual void setUmask(mode_t mask) = 0;

    // A new environment's directory is "" until set. For the running process this is
    // the process's directory and setting it changes it.
    virtual iastring workingDirectory() const = 0;
    virtual void setWorkingDirectory(const iastring& dir) = 0;
};

// Lines and characters between the installer and a child's pipe. Connected when a
// child that uses it starts: as input, what is written reaches the child's stdin (text
// written before the start is kept and sent then); as output, the child's stdout is
// read. Text is UTF-8 on the pipe; lines end with "\n" ("\r\n" is accepted).
class ISyTaskIO : public IIaUnknown {
public:
    virtual bool readLine(iastring& line) = 0;  // false at end of input
    virtual bool readChar(char16_t& c) = 0;     // false at end of input
    virtual void writeLine(const iastring& line) = 0;
    virtual void writeChar(char16_t c) = 0;
    // Ends the input: the child reads end-of-file once everything written has reached it.
    virtual void close() = 0;
    // True after a read found the end of input, or an I/O error (a child that went away).
    virtual bool failed() const = 0;
};

class ISyChildApplication : public IIaUnknown {
public:
    // A name without "/" is searched in PATH (the child environment's, else the
    // process's); a relative path is taken from the installer's working directory.
    virtual void setExecutable(const iastring& path) = 0;
    // The argument vector after the program name; never passed through a shell.
    virtual void setArguments(const iastringlist& args) = 0;
    virtual void setArguments(IIaPIterGeneric<iastring>& args) = 0;
    // One text split at `separator` (empty parts dropped; an empty separator is one blank).
    virtual void setArguments(const iastring& text, const iastring& separator) = 0;
    // Without one the child inherits the running process's variables. A new environment
    // gives exactly its variables, and its directory, umask and user/group (the
    // effective id when set, else the real one; needs root) are applied in the child.
    virtual void setEnvironment(CIaRef<ISyEnvironment> env) = 0;
    virtual void setInput(CIaRef<ISyTaskIO> io) = 0;   // the child's stdin
    // The child's stdout. Without one it goes to the log (a waited child whose process has a
    // log book) or to the installer's stderr: the installer's stdout carries its results only.
    virtual void setOutput(CIaRef<ISyTaskIO> io) = 0;
    // The child's stderr goes to the output object too; without one it is inherited.
    virtual void setErrorToOutput(bool join) = 0;
    // Returns once the child runs (with wait: once it has ended). A child started without
    // waiting is reaped as soon as it ends, whether or not anyone asks, so it never stays a
    // zombie; its status and return code stay readable here. Throws ESyException when the
    // program cannot be started: the errno of the failing call (execve, chdir, setuid ...)
    // and a text naming it and the program. Starting a child that still runs is
    // INVALID_ARGUMENT.
    virtual void start(bool wait) = 0;
    // Blocks until the child ends. Meanwhile input still buffered is sent and then the
    // input closed, and output is read into the output object, so a full pipe never
    // blocks the child.
    virtual void wait() = 0;
    // As wait(), for at most `milliseconds`: true once the child has ended, false while it
    // still runs (then cancel() ends it).
    virtual bool waitFor(long milliseconds) = 0;
    virtual eTaskStatusType status() = 0;
    // Exit status of a child that exited (TST_FINISHED); 128+signal for one ended by a
    // signal (TST_ERROR); -1 while it runs or before it started.
    virtual int returnCode(bool wait) = 0;
    int returnCode() { return returnCode(false); }
    virtual pid_t pid() const = 0;  // 0 before the start
    // A running child gets SIGTERM, and SIGKILL when it has not ended after two seconds;
    // true when it was running and has ended. A child that does not run: false. Either
    // way its output ends here, even where a grandchild still holds the pipe: what came
    // before stays readable, nothing later arrives.
    virtual bool cancel() = 0;
};

class ISyProcess : public IIaUnknown {
public:
    virtual void attachLogBook(CModuleLogBook* book) = 0;
    virtual pid_t pid() const = 0;
    virtual CIaRef<ISyEnvironment> environment() = 0;
    virtual CIaRef<ISyChildApplication> createChildApplication() = 0;

    // getrlimit / setrlimit. Raising a maximum needs root (EPERM); a current value above
    // the maximum is EINVAL. Nothing is changed when the call fails.
    virtual CSyResourceLimit resourceLimit(eSyResource which) = 0;
    virtual void setResourceLimit(eSyResource which, const CSyResourceLimit& limit) = 0;
    // The resources this system has limits for.
    virtual std::vector<eSyResource> availableResources() = 0;
};

// A program run as another account. Accounts are read from etc/passwd, etc/group and
// etc/shadow under the system root.
struct CSyRunAsRequest {
    iastring user;      // account name; "" : the installer's own user
    iastring group;     // group name; "" : the user's primary group
    iastring password;  // not empty: checked against the shadow entry before the run
    iastring program;   // without "/": searched in the PATH the user gets
    iastringlist arguments;
    iastring workingDirectory;  // "" : the installer's; the child changes into it as the user
    // The child's stdout and stderr go into `capture` when it is set; else they are appended
    // to `outputFile` (created when missing, never through a link); else they go to the
    // installer's stderr, for its stdout carries results only.
    CIaRef<ISyTaskIO> capture;
    iastring outputFile;
    bool wait = true;
};

class ISyProcessService {
public:
    virtual ~ISyProcessService() = default;
    virtual CIaRef<ISyProcess> currentProcess() = 0;
    virtual CIaRef<ISyEnvironment> newEnvironment() = 0;
    virtual CIaRef<ISyChildApplication> newChildApplication() = 0;
    virtual CIaRef<ISyTaskIO> newTaskIO() = 0;
    // In the child, in this order: supplementary groups of the root's etc/group, setgid,
    // setuid (each checked), a clean environment (HOME, USER, LOGNAME, SHELL and the
    // PATH of the root's etc/login.defs), only fds 0-2, chdir, exec. Without a user and
    // group this is an ordinary child with the installer's environment. A wrong password
    // refuses the run (EACCES); an unknown account is NOT_FOUND. The task answers
    // status(), returnCode(), pid() and wait().
    virtual CIaRef<ISyChildApplication> runAsUser(const CSyRunAsRequest& request) = 0;
    // The file a child started with this name would run: a name without "/" is searched in
    // the installer's PATH. Throws ESyException as the start would (not found, not executable).
    virtual iastring findProgram(const iastring& name) = 0;
};

// The argument text rule of setArguments(text, separator).
iastringlist sySplitArguments(const iastring& text, const iastring& separator);
