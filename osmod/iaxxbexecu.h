// CIaOsExecutes: runs the programs of tOS_EXECUTES and answers questions about the
// installer's own process.
#pragma once

#include "host/sy/process.h"
#include "osmod/iaxxcexecu.h"
#include "osmod/tableengine.h"

class CIaOsExecutes : public CTableClass<CIaOsExecutesConnect, EIaOsExecutes> {
public:
    CIaOsExecutes();

    iastring callAndWait(const args_t& args) override;
    iastring callAndContinue(const args_t& args) override;
    iastring executesDo(const args_t& args) override;
    iastring evalTable(const args_t& args) override;
    iastring getCurrentUserDomain(const args_t& args) override;
    iastring getCurrentUser(const args_t& args) override;
    iastring getCurrentGroup(const args_t& args) override;
    iastring getCurrentWorkingDirectory(const args_t& args) override;
    iastring getCurrentEnv(const args_t& args) override;
    iastring getCurrentProperty(const args_t& args) override;

protected:
    const iastringlist& knownColumns() const override;
    void mapDefaults(args_t& map) override;
    iastring doRow(args_t& map) override;
    iastring checkMap(const args_t& map) override;
    bool checkField(const iastring& key, const iastring& value) override;
    iastring mapToTable(IKdbClientRow& row, const args_t& map) override;

private:
    CIaRef<ISyChildApplication> startChild(const args_t& map, bool wait);
    iastring callAndWaitAExec(args_t& map);
    iastring callAndContinueAExec(args_t& map);
    template <class F>
    iastring processQuery(const char16_t* signature, F query);
};
