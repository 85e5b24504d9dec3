/*
 * Builds a factory from its own copy of the config and hands out five services. Each service is
 * made on its first request and the same one is returned after that. Each getter passes a maker to
 * lazy, which calls the maker only while the service's slot is empty. An empty root becomes "/"
 * before any service sees the config.
 */
#include "syslib/services.h"

namespace {

// Services are made on first use: a run that never touches accounts never reads etc/passwd.
class CSyslibFactory final : public ISyslibFactory {
public:
    explicit CSyslibFactory(CSyslibConfig config) : m_config(std::move(config)) {
        // Done in the constructor, so config() and every service made later see "/" rather than an
        // empty root.
        if (m_config.root.empty()) m_config.root = "/";
    }
    ISyProcessService& getProcessService() override { return lazy(m_process, [&] { return makeProcessService(m_config); }); }
    ISyAccountService& getAccountService() override { return lazy(m_accounts, [&] { return makeAccountService(m_config); }); }
    ISyFileSystem& getFileSystem() override { return lazy(m_fs, [&] { return makeFileSystem(m_config, *this); }); }
    ISyNetworkService& getNetworkService() override { return lazy(m_network, [&] { return makeNetworkService(m_config); }); }
    ISySystemInfo& getSystemInfo() override { return lazy(m_sysinfo, [&] { return makeSystemInfo(m_config); }); }
    const CSyslibConfig& config() const override { return m_config; }

private:
    template <class T, class Make>
    static T& lazy(std::shared_ptr<T>& slot, Make make) {
        // A maker that throws leaves the slot empty, so the next call to the getter tries again.
        if (!slot) slot = make();
        return *slot;
    }

    CSyslibConfig m_config;
    std::shared_ptr<ISyProcessService> m_process;
    std::shared_ptr<ISyAccountService> m_accounts;
    std::shared_ptr<ISyFileSystem> m_fs;
    std::shared_ptr<ISyNetworkService> m_network;
    std::shared_ptr<ISySystemInfo> m_sysinfo;
};

}  // namespace

std::unique_ptr<ISyslibFactory> createSyslibFactory(const CSyslibConfig& config) {
    // The constructor takes its config by value, so the factory keeps a copy and later changes to
    // the caller's config do not reach it.
    return std::make_unique<CSyslibFactory>(config);
}
