// CIaOsProcess: environments (the installer's own and new ones for children), child
// applications with their arguments, environment and piped input and output, and the
// installer's resource limits.
#pragma once

#include <sys/types.h>

#include <optional>

#include "host/sy/process.h"
#include "osmod/iaxxcprocess.h"
#include "osmod/objectmodel.h"

// Puts the installer's effective user and working directory back, as they were when the
// class's object was made, once the object goes: a script that impersonated another user
// or changed directory leaves the installer as it found it.
class CEIdJanitor {
public:
    // Does its work in the constructor and destructor alone, so restoring depends only on the
    // object's lifetime: it happens at scope exit, on return or on an exception.
    CEIdJanitor(ISyslibFactory& sy, CModuleLogBook& book);
    ~CEIdJanitor();
    // Copying is deleted because each copy's destructor would put the user and directory back
    // again.
    CEIdJanitor(const CEIdJanitor&) = delete;
    CEIdJanitor& operator=(const CEIdJanitor&) = delete;

private:
    // A reference, so the log book must outlive the janitor.
    CModuleLogBook& m_book;
    CIaRef<ISyEnvironment> m_env;
    // Optional, so the janitor can hold no effective user at all.
    std::optional<uid_t> m_effectiveUser;
    iastring m_userName;
    iastring m_directory;
};

// The `std::size_t index` arguments name entries of the handle tables below. The creating calls
// put objects into those tables, and later calls reach them through the index.
class CIaOsProcess : public CIaOsProcessConnect {
public:
    CIaOsProcess();

protected:
    // `current` chooses between the installer's own environment and a new one, both kept in
    // `m_environments`.
    iastring newProcessEnvironment_impl(bool current) override;
    iastring getEnvironmentVariable_impl(std::size_t index, const iastring& name) override;
    iastring setEnvironmentVariable_impl(std::size_t index, const iastring& name, const iastring& value) override;
    // The iterator goes into `m_envIterators`. The `envIter*` calls that follow name it by that
    // table's index.
    iastring newEnvIter_impl(std::size_t index) override;
    iastring envIterIsDone_impl(std::size_t index) override;
    iastring envIterGetName_impl(std::size_t index) override;
    iastring envIterGetValue_impl(std::size_t index) override;
    iastring envIterNext_impl(std::size_t index) override;
    iastring getUserId_impl(std::size_t index) override;
    iastring setUserId_impl(std::size_t index, const iastring& userId, const iastring& password) override;
    iastring getGroupId_impl(std::size_t index) override;
    iastring setGroupId_impl(std::size_t index, const iastring& groupId) override;
    iastring getEffectiveUserId_impl(std::size_t index) override;
    iastring setEffectiveUserId_impl(std::size_t index, const iastring& userId, const iastring& password) override;
    iastring getEffectiveGroupId_impl(std::size_t index) override;
    iastring setEffectiveGroupId_impl(std::size_t index, const iastring& groupId) override;
    iastring getUmask_impl(std::size_t index) override;
    // The mask comes as a number, not as text, unlike the ids and limits.
    iastring setUmask_impl(std::size_t index, unsigned long long umask) override;
    iastring getWorkingDirectory_impl(std::size_t index) override;
    iastring setWorkingDirectory_impl(std::size_t index, const iastring& directory) override;
    // Named by resource text rather than by a table index, because these limits belong to the
    // installer itself.
    iastring getResourceLimit_impl(const iastring& resource) override;
    iastring setResourceLimit_impl(const iastring& resource, const iastring& rlim_cur, const iastring& rlim_max) override;
    iastring getAvailableResources_impl() override;
    iastring createChildApplication_impl() override;
    iastring createTaskIO_impl() override;
    iastring TaskIO_putLine_impl(std::size_t index, const iastring& line) override;
    iastring TaskIO_getLine_impl(std::size_t index) override;
    iastring TaskIO_fail_impl(std::size_t index) override;
    iastring TaskIO_put_impl(std::size_t index, const iastring& theChar) override;
    iastring TaskIO_get_impl(std::size_t index) override;
    iastring TaskIO_close_impl(std::size_t index) override;
    iastring setExecutable_impl(std::size_t index, const iastring& executable) override;
    // Takes no index, unlike its neighbours: whatever it acts on must be named among `args`.
    iastring setArguments_impl(const args_t& args) override;
    // `wait` selects whether the call returns only after the child ends.
    iastring start_impl(std::size_t index, bool wait) override;
    iastring getStatus_impl(std::size_t index) override;
    iastring getReturnCode_impl(std::size_t index, bool wait) override;
    iastring cancel_impl(std::size_t index) override;
    // Links two tables: `index` names a child in `m_children`, `taskIOindex` a stream in
    // `m_taskIOs`.
    iastring setInputStream_impl(std::size_t index, std::size_t taskIOindex) override;
    iastring setOutputStream_impl(std::size_t index, std::size_t taskIOindex) override;
    // `peIndex` names an environment in `m_environments` made earlier by
    // `newProcessEnvironment_impl`.
    iastring setEnvironment_impl(std::size_t index, std::size_t peIndex) override;

private:
    ISyProcessService& processes();
    uid_t userNamed(const iastring& name);
    gid_t groupNamed(const iastring& name);
    // Turns a limit given as text into a number, with `name` naming the resource.
    std::uint64_t limitValue(const char16_t* name, const iastring& text);

    // Members are destroyed in reverse order of declaration, so these tables go after `m_janitor`.
    CHandleTable<ISyEnvironment> m_environments{"environment"};
    CHandleTable<ISyIterator<CSyVariable>> m_envIterators{"environment iterator"};
    CHandleTable<ISyChildApplication> m_children{"child application"};
    CHandleTable<ISyTaskIO> m_taskIOs{"task input/output"};
    // Last: it puts the installer back while the tables' objects still live.
    CEIdJanitor m_janitor;
};
