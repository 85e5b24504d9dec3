// A child application: one program, started, waited for and reaped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host/sy/process.h"
#include "syslib/fsinternal.h"
#include "syslib/process_capture.h"
#include "syslib/process_spawn.h"
#include "syslib/process_taskio.h"

namespace syslib {

// What a run as another user fixes beyond an ordinary child.
struct CRunAsSetup {
    std::optional<CCredentials> credentials;
    std::optional<std::vector<std::string>> env;  // nullopt: the installer's
    std::string cwd;
    bool onlyStdFds = false;
    Fd output;  // without an output object: the child's stdout and stderr
};

class CChildApplication final : public CIaCounted<ISyChildApplication> {
public:
    explicit CChildApplication(std::string root) : m_root(std::move(root)) {}
    ~CChildApplication() override;

    void setExecutable(const iastring& path) override { m_program = path; }
    void setArguments(const iastringlist& args) override { m_args = args; }
    void setArguments(IIaPIterGeneric<iastring>& args) override;
    void setArguments(const iastring& text, const iastring& separator) override { m_args = sySplitArguments(text, separator); }
    void setEnvironment(CIaRef<ISyEnvironment> env) override { m_env = std::move(env); }
    void setInput(CIaRef<ISyTaskIO> io) override;
    void setOutput(CIaRef<ISyTaskIO> io) override;
    void setErrorToOutput(bool join) override { m_errorToOutput = join; }
    void start(bool wait) override;
    void wait() override { waitUntil(nullptr); }
    bool waitFor(long milliseconds) override;
    eTaskStatusType status() override;
    int returnCode(bool wait) override;
    pid_t pid() const override { return m_pid; }
    bool cancel() override;

    // Run as another user: replaces what the environment would set; stderr joins stdout.
    void setRunAs(CRunAsSetup setup) { m_runAs = std::move(setup); }
    // Where the output of a child without an output object goes. With a log book, a child
    // that is waited for has its stdout and stderr logged line by line, naming the
    // program; otherwise its stdout joins the installer's stderr. Never the installer's
    // stdout, which carries results.
    void setLogBook(CModuleLogBook* book) { m_book = book; }

private:
    CSpawnSpec prepare() const;  // program, arguments and set-up, checked
    void failedStart();
    bool reap(bool block);  // true once the child has ended
    // Moves both pipes until the child ends or the deadline (none: no limit) has passed.
    bool waitUntil(const std::chrono::steady_clock::time_point* deadline);
    // Logs what the child wrote to its captured stdout and stderr, and drops them.
    void logOutput();

    std::string m_root;
    iastring m_program;
    iastringlist m_args;
    CIaRef<ISyEnvironment> m_env;
    CIaRef<CTaskIO> m_input, m_output;
    CModuleLogBook* m_book = nullptr;
    std::unique_ptr<CCapturedOutput> m_logOut, m_logErr;  // the child's stdout and stderr, bound for the log
    std::optional<CRunAsSetup> m_runAs;
    bool m_errorToOutput = false;
    pid_t m_pid = 0;
    eTaskStatusType m_status = TST_INITIAL;
    int m_code = -1;
    bool m_watched = false;  // reaped by the SIGCHLD handler when it ends (process_reaper.h)
};

}  // namespace syslib
