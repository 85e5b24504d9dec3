// CIaOsHosts: the local host's names, addresses and figures for the installer, and whether
// the host names of tOS_HOSTS resolve consistently both ways.
#pragma once

#include "host/sy/network.h"
#include "osmod/iaxxchosts.h"
#include "osmod/tableengine.h"

class CIaOsHosts : public CTableClass<CIaOsHostsConnect, EIaOsHosts> {
public:
    CIaOsHosts();

protected:
    iastring getHostName_impl(const args_t& args) override;
    iastring getHostNameFullQualified_impl(const args_t& args) override;
    iastring getIpAddress_impl(const args_t& args) override;
    iastring getRamMb_impl(const args_t& args) override;
    iastring getSwapMb_impl(const args_t& args) override;

    iastring doRow(args_t& map) override;
    CPlan planRow(IKdbClientRow& row, args_t& map) override;

private:
    iastring checkResolving(args_t& map);
    iastring fillHostInfo(args_t& map);
    // The local host's name: virtual, or the short name its address resolves to; cached.
    iastring localHostName();
    // The name the host's first address resolves to, whole.
    iastring reverseLookUpName(const iastring& hostName);
    // A look-up that finds nothing reports osmod.hosts.noIpAddress and fails the step.
    CIaRef<ISyHostEntry> lookUpName(const iastring& name);
    ISyNetworkService& network();

    iastring m_hostName;  // the resolved local host name, once found
};
