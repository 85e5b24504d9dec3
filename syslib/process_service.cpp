/*
 * Exposes the process facilities through the ISyProcessService that makeProcessService returns.
 * Each service call builds a new object bound to the configured root: a CProcess for the running
 * process, new environments, child applications, task input/output objects and run-as-user
 * children. CProcess forwards its limit calls to the process_limits functions and passes its
 * attached log book to each child application it creates. findProgram converts the name to UTF-8,
 * searches and converts the result back.
 */
#include "host/sy/process.h"
#include "syslib/process_child.h"
#include "syslib/process_environment.h"
#include "syslib/process_limits.h"
#include "syslib/process_spawn.h"
#include "syslib/process_taskio.h"
#include "syslib/services.h"
#include "syslib/syscalls.h"

namespace syslib {

CIaRef<ISyChildApplication> runAsUser(const std::string& root, const CSyRunAsRequest& request);

namespace {

class CProcess final : public CIaCounted<ISyProcess> {
public:
    explicit CProcess(std::string root) : m_root(std::move(root)) {}
    // The book is stored, not owned; only children created after this call receive it.
    void attachLogBook(CModuleLogBook* book) override { m_logBook = book; }
    pid_t pid() const override { return sys::getpid(); }
    CIaRef<ISyEnvironment> environment() override { return makeCurrentEnvironment(m_root); }
    CIaRef<ISyChildApplication> createChildApplication() override {
        auto child = makeRef<CChildApplication>(m_root);
        child->setLogBook(m_logBook);
        return CIaRef<ISyChildApplication>(child.get());
    }
    CSyResourceLimit resourceLimit(eSyResource which) override { return syslib::resourceLimit(which); }
    void setResourceLimit(eSyResource which, const CSyResourceLimit& limit) override { syslib::setResourceLimit(which, limit); }
    std::vector<eSyResource> availableResources() override { return syslib::availableResources(); }

private:
    std::string m_root;
    CModuleLogBook* m_logBook = nullptr;  // where the output of the process's children goes
};

class CProcessService final : public ISyProcessService {
public:
    explicit CProcessService(std::string root) : m_root(std::move(root)) {}
    // Each call makes a new CProcess with no log book, so a book attached through one is not seen
    // through another.
    CIaRef<ISyProcess> currentProcess() override { return makeRef<CProcess>(m_root); }
    CIaRef<ISyEnvironment> newEnvironment() override { return makeNewEnvironment(m_root); }
    // Unlike createChildApplication, no log book is set on a child made here.
    CIaRef<ISyChildApplication> newChildApplication() override { return makeRef<CChildApplication>(m_root); }
    CIaRef<ISyTaskIO> newTaskIO() override { return makeRef<CTaskIO>(); }
    CIaRef<ISyChildApplication> runAsUser(const CSyRunAsRequest& request) override { return syslib::runAsUser(m_root, request); }
    // A null pathVar makes findProgram search its fixed default path, not the PATH of any
    // environment.
    iastring findProgram(const iastring& name) override {
        return quillon::fromUtf8(syslib::findProgram(quillon::toUtf8(name), nullptr));
    }

private:
    std::string m_root;
};

}  // namespace
}  // namespace syslib

// The root is copied out of the config, so later changes to the config do not reach the service.
std::shared_ptr<ISyProcessService> makeProcessService(const CSyslibConfig& config) {
    return std::make_shared<syslib::CProcessService>(config.root);
}
