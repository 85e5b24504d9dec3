// CIaOsNetwork: the host's names, its interfaces and their addresses, host and service
// look-ups, and entries of the system root's hosts and services files, as script objects.
#pragma once

#include "host/sy/network.h"
#include "osmod/iaxxcnetwork.h"
#include "osmod/objectmodel.h"

// The script-facing network object. Each `_impl` answers with text: either a handle into one of
// the tables below, "ok" after an edit, a boolean text, or a value read from the library.
class CIaOsNetwork : public CIaOsNetworkConnect {
public:
    // How HostsEntry_addToHosts merges: a whole value.
    enum eWriteMode { APPEND = 0, REPLACE = 1 };

protected:
    using handle = kit::param_handle_t;
    using port_t = kit::param_ulong_t;

    // The two host-name calls take no handle and answer directly from the network service.
    iastring getHostName_impl() override;
    iastring getRealHostName_impl() override;
    // Returns an iterator handle; its items become NIC handles only through `NICIterGet`.
    iastring newNICIter_impl() override;
    iastring NICIterIsDone_impl(handle index) override;
    // Answers with a NIC handle, not with the NIC's name.
    iastring NICIterGet_impl(handle index) override;
    iastring NICIterNext_impl(handle index) override;
    // Looks up a NIC by name; a failed look-up is reported as a warning.
    iastring newNIC_impl(const iastring& name) override;
    iastring NICGetName_impl(handle index) override;
    // `index` is a NIC handle; the result is an address-iterator handle.
    iastring newNICIPIter_impl(handle index) override;
    iastring NICIPIterIsDone_impl(handle index) override;
    iastring NICIPIterNext_impl(handle index) override;
    iastring NICIPgetIPAddress_impl(handle index) override;
    iastring NICIPgetSubnetMask_impl(handle index) override;
    // Returns a hosts-entry handle, with failures reported as warnings.
    iastring getHostByName_impl(const iastring& name) override;
    iastring getHostByAddress_impl(const iastring& address) override;
    iastring HostsEntry_clear_impl(handle index) override;
    iastring HostsEntry_addName_impl(handle index, const iastring& name) override;
    iastring HostsEntry_addIPAddress_impl(handle index, const iastring& address) override;
    iastring HostsEntry_set_impl(handle index, const iastring& name, const iastring& address) override;
    iastring HostsEntry_getFromHosts_impl(handle index) override;
    // `mode` is optional in the signature, but a missing one is reported as a bad argument.
    iastring HostsEntry_addToHosts_impl(handle index, const std::optional<iastring>& mode) override;
    // Both iterator calls take a hosts-entry handle and return a handle into the shared
    // name/address iterator table.
    iastring newHostName_impl(handle index) override;
    iastring newIPAddress_impl(handle index) override;
    iastring NetIterIsDone_impl(handle index) override;
    iastring NetIterGet_impl(handle index) override;
    iastring NetIterNext_impl(handle index) override;
    iastring getServiceByName_impl(const iastring& name, const iastring& protocol) override;
    // `port` must be 65535 or less.
    iastring getServiceByPort_impl(port_t port, const iastring& protocol) override;
    iastring ServicesEntry_clear_impl(handle index) override;
    iastring ServicesEntry_addName_impl(handle index, const iastring& name) override;
    iastring ServicesEntry_setPortNumber_impl(handle index, port_t port) override;
    iastring ServicesEntry_getPortNumber_impl(handle index) override;
    iastring ServicesEntry_setProtocol_impl(handle index, const iastring& protocol) override;
    iastring ServicesEntry_getProtocol_impl(handle index) override;
    iastring ServicesEntry_set_impl(handle index, const iastring& name, const iastring& protocol, port_t port) override;
    iastring ServicesEntry_getFromServices_impl(handle index) override;
    // The mode is a flag text, resolved by a substring search.
    iastring ServicesEntry_addToServices_impl(handle index, const std::optional<iastring>& mode) override;
    iastring newServiceName_impl(handle index) override;
    // Creates an empty entry and returns its handle.
    iastring createHostsEntry_impl() override;
    iastring createServicesEntry_impl() override;
    iastring isNISRunning_impl() override;
    iastring getHostsFileName_impl() override;
    iastring getServicesFileName_impl() override;

private:
    // Fetched from the syslib factory on each call.
    ISyNetworkService& network();
    // 0 to 65535; anything else is a bad argument.
    int portNumber(port_t port);
    // The mode text a script must pass.
    const iastring& requiredMode(const std::optional<iastring>& mode);

    // Iterators over the host's NICs, created by `newNICIter`.
    CHandleTable<ISyIterator<CIaRef<ISyNic>>> m_nicIterators{"NIC iterator"};
    // NICs from `newNIC` and from `NICIterGet`.
    CHandleTable<ISyNic> m_nics{"NIC"};
    // Address iterators, one per `newNICIPIter` call.
    CHandleTable<ISyIterator<CSyNicAddress>> m_nicAddressIterators{"NIC address iterator"};
    // Hosts entries from both look-ups and from `createHostsEntry`.
    CHandleTable<ISyHostEntry> m_hostsEntries{"hosts entry"};
    // Shared by the name and address iterators of hosts entries and the name iterators of services
    // entries.
    CHandleTable<ISyIterator<iastring>> m_netIterators{"name/address iterator"};
    // Services entries from both look-ups and from `createServicesEntry`.
    CHandleTable<ISyServicesEntry> m_servicesEntries{"services entry"};
};
