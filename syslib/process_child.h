// A child application: one program, started, waited for and reaped.
#pragma once

#include <optional>
#include <string>

#include "host/sy/process.h"
#include "syslib/process_spawn.h"
#include "syslib/process_taskio.h"

namespace syslib {

// What a run as another user fixes beyond an ordinary child.
struct CRunAsSetup {
    std::optional<CCredentials> credentials;
    std::optional<std::vector<std::string>> env;  // nullopt: the installer's
    std::string cwd;
    bool onlyStdFds = false;
};

class CChildApplication final : public CIaCounted<ISyChildApplication> {
public:
    explicit CChildApplication(std::string root) : m_root(std::move(root)) {}

    void setExecutable(const iastring& path) override { m_program = path; }
    void setArguments(const iastringlist& args) override { m_args = args; }
    void setArguments(IIaPIterGeneric<iastring>& args) override;
    void setArguments(const iastring& text, const iastring& separator) override { m_args = sySplitArguments(text, separator); }
    void setEnvironment(CIaRef<ISyEnvironment> env) override { m_env = std::move(env); }
    void setInput(CIaRef<ISyTaskIO> io) override;
    void setOutput(CIaRef<ISyTaskIO> io) override;
    void start(bool wait) override;
    void wait() override;
    eTaskStatusType status() override;
    int returnCode(bool wait) override;
    pid_t pid() const override { return m_pid; }
    bool cancel() override;

    // Run as another user: replaces what the environment would set; stderr joins stdout.
    void setRunAs(CRunAsSetup setup) { m_runAs = std::move(setup); }

private:
    bool reap(bool block);  // true once the child has ended

    std::string m_root;
    iastring m_program;
    iastringlist m_args;
    CIaRef<ISyEnvironment> m_env;
    CIaRef<CTaskIO> m_input, m_output;
    std::optional<CRunAsSetup> m_runAs;
    pid_t m_pid = 0;
    eTaskStatusType m_status = TST_INITIAL;
    int m_code = -1;
};

}  // namespace syslib
