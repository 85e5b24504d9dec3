// CIaOsExecutes: runs the programs of tOS_EXECUTES and answers questions about the
// installer's own process.
#pragma once

#include "host/sy/process.h"
#include "osmod/iaxxcexecu.h"
#include "osmod/tableengine.h"

// One instance serves both the table rows (mapDefaults, checkMap, planRow, doRow) and the process
// queries, and declares no fields of its own.
class CIaOsExecutes : public CTableClass<CIaOsExecutesConnect, EIaOsExecutes> {
public:
    CIaOsExecutes();

protected:
    iastring getCurrentUserDomain_impl(const args_t& args) override;
    iastring getCurrentUser_impl(const args_t& args) override;
    iastring getCurrentGroup_impl(const args_t& args) override;
    iastring getCurrentWorkingDirectory_impl(const args_t& args) override;
    iastring getCurrentEnv_impl(const args_t& args) override;
    iastring getCurrentProperty_impl(const args_t& args) override;

    void mapDefaults(args_t& map) override;
    iastring doRow(args_t& map) override;
    iastring checkMap(const args_t& map) override;
    CPlan planRow(IKdbClientRow& row, args_t& map) override;

private:
    // Starts the row's program with its split arguments; a failed start surfaces as ESyException
    // to the caller.
    CIaRef<ISyChildApplication> startChild(const args_t& map, bool wait);
    void requireErrorCodes(const args_t& map);
    iastring callAndWaitAExec(args_t& map);
    iastring callAndContinueAExec(args_t& map);
    // Runs query on the current process's environment, answering "" when the module is disabled or
    // on any exception.
    template <class F>
    iastring processQuery(F query);
};
