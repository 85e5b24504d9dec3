// CIaOsPorts: entries of the system root's services file. Creates them, checks that names
// and ports are still free, finds free ports and reads the port of an existing service;
// the pairs come from the arguments or from the rows of a table the caller names.
#pragma once

#include <optional>

#include "host/sy/network.h"
#include "osmod/iaxxcports.h"

class CIaOsPorts : public CIaOsPortsConnect, public CModuleInterfaceHelper<CIaOsPorts> {
public:
    void checkField(CIaRef<IScreenField> field) override;

    // The arguments of one call (or of one table row merged over the call's).
    struct CCall;
    enum class eMode { CREATE, CHECKIFNOT, PORTSDO };

protected:
    iastring create_impl(const args_t& args) override;
    iastring checkIfNot_impl(const args_t& args) override;
    iastring portsDo_impl(const args_t& args) override;
    iastring getPort_impl(const args_t& args) override;
    iastring getExistingPort_impl(const args_t& args) override;

private:
    iastring runPairs(const args_t& args, eMode mode, const iastring& context);
    CCall readCall(const args_t& args, const iastring& context);
    void validatePairs(const CCall& call, bool create, const iastring& context);
    // Every pair of `call` in `mode` (PORTSDO: the call's OpMode decides).
    void runPairsOf(const CCall& call, eMode mode, const iastring& context);
    // In a preview each call or row reports its plan instead.
    iastring doPairs(const CCall& call, eMode mode, const iastring& context);
    CPlan planPairs(const CCall& call, eMode mode, const iastring& context);
    iastring doRow(const args_t& args, IKdbClientRow& row, eMode mode, const iastring& context);
    iastring createPair(const CCall& call, const iastring& name, unsigned long port);
    iastring checkPair(const CCall& call, const iastring& name, std::optional<unsigned long> port);
    // The two-port form of ServicePort: ascending, else reported.
    void requireRange(const std::vector<unsigned long>& ports, const iastring& text, const iastring& context);

    // Logs `id` with kind 103 and throws EIaOsPorts carrying its text.
    [[noreturn]] void failPair(const char16_t* id, const iastringlist& params, int line);
    void message(const char16_t* id, int kind, const iastringlist& params, int line);
    ISyNetworkService& network() { return getSyslibFactory().getNetworkService(); }

    iastringlist m_pairPlans;  // a preview's lines to add, of the call or row being judged
    std::optional<CSyFileEdit> m_servicesEdit;  // and the services file they would leave
};
