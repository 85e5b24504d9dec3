// The network service: host names, the resolver, interfaces, NIS, and the root's hosts and
// services files (network_files.cpp).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "host/sy/network.h"
#include "syslib/network_files.h"
#include "syslib/network_hostname.h"
#include "syslib/network_resolve.h"
#include "syslib/oserror.h"
#include "syslib/services.h"
#include "syslib/syscalls.h"
#include "syslib/vector_iterator.h"

using quillon::fromUtf8;
using quillon::toUtf8;

namespace syslib {

// The buffer is one byte longer than the size passed and starts zeroed, so the name stays
// terminated even if gethostname cuts it without a NUL; failure throws.
std::string machineHostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) throwOsError("gethostname", "");
    return buf;
}

// A non-empty configured name wins over the machine's own.
std::string effectiveHostName(const CSyslibConfig& config) {
    return config.hostname.empty() ? machineHostName() : config.hostname;
}

}  // namespace syslib

namespace {

// Anything not AF_INET6 gets the IPv4 size; nics only calls it for the two IP families.
socklen_t addrLength(const sockaddr* sa) {
    return sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// "fe80::1%eth0" keeps its scope; everything else its plain numeric form.
std::string numericHost(const sockaddr* sa, socklen_t len) {
    // A failed conversion gives an empty string instead of throwing.
    char host[NI_MAXHOST];
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

// A fixed snapshot of one interface; addresses() hands out a copy.
class CNic final : public CIaCounted<ISyNic> {
public:
    CNic(std::string name, std::vector<CSyNicAddress> addresses) : m_name(std::move(name)), m_addresses(std::move(addresses)) {}
    iastring name() const override { return fromUtf8(m_name); }
    std::vector<CSyNicAddress> addresses() const override { return m_addresses; }
    CIaRef<ISyIterator<CSyNicAddress>> addressIterator() const override {
        return syslib::makeVectorIterator(m_addresses);
    }

private:
    std::string m_name;
    std::vector<CSyNicAddress> m_addresses;
};

class CNetworkService final : public ISyNetworkService {
public:
    // An empty root means "/", and m_rootHosts is set only when the root has some character other
    // than '/', so "" and "///" both mean the machine's own files while "/srv/jail" sets it.
    explicit CNetworkService(const CSyslibConfig& config)
        : m_config(config),
          m_files(std::make_shared<syslib::CNetworkFiles>(config.root.empty() ? "/" : config.root)),
          m_rootHosts(!config.root.empty() && config.root.find_first_not_of('/') != std::string::npos) {}

    iastring hostName() const override { return fromUtf8(syslib::effectiveHostName(m_config)); }
    iastring configuredHostName() const override { return fromUtf8(m_config.hostname); }
    iastring realHostName() const override { return fromUtf8(syslib::machineHostName()); }

    // A single deadline bounds the whole look-up.
    CIaRef<ISyHostEntry> getHostByName(const iastring& name) override {
        syslib::CHostAnswer a = lookUpName(toUtf8(name), deadline());
        return syslib::makeHostEntry(m_files, std::move(a.names), std::move(a.addresses));
    }

    CIaRef<ISyHostEntry> getHostByAddress(const iastring& address) override {
        // One deadline covers both the reverse and the forward look-up.
        const syslib::CDeadline until = deadline();
        const std::string asked = syslib::numericAddress(toUtf8(address));
        std::optional<std::string> host;
        // Under another root its hosts file answers first, matching the numeric form of the
        // address against each line's canonical address; the resolver is asked only when no line
        // has it.
        if (m_rootHosts) host = syslib::hostsFileName(m_files->hostLines(), asked);
        if (!host) host = syslib::resolveAddress(asked, until);

        // The name's own addresses make the entry comparable with a forward look-up; the
        // address asked for comes first.
        std::vector<std::string> names{*host}, addresses{asked};
        try {
            syslib::CHostAnswer forward = lookUpName(*host, until);
            names = std::move(forward.names);
            for (auto& f : forward.addresses)
                if (f != asked) addresses.push_back(f);
        } catch (const ESyException&) {
            // A name that does not resolve back still names the address.
        }
        return syslib::makeHostEntry(m_files, std::move(names), std::move(addresses));
    }

    // An empty entry tied to the same files, to be filled and then written with addToHosts.
    CIaRef<ISyHostEntry> createHostsEntry() override { return syslib::makeHostEntry(m_files, {}, {}); }

    // Groups getifaddrs rows by name in the order first seen; the name is added before the family
    // check, so an interface with no IPv4 or IPv6 address still appears with an empty list.
    std::vector<CIaRef<ISyNic>> nics() override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) syslib::throwOsError("getifaddrs", "");
        std::vector<std::pair<std::string, std::vector<CSyNicAddress>>> byName;
        for (auto* ifa = list; ifa; ifa = ifa->ifa_next) {
            if (!ifa->ifa_name) continue;
            auto it = std::find_if(byName.begin(), byName.end(), [&](auto& p) { return p.first == ifa->ifa_name; });
            if (it == byName.end()) it = byName.insert(byName.end(), {ifa->ifa_name, {}});
            if (!ifa->ifa_addr || (ifa->ifa_addr->sa_family != AF_INET && ifa->ifa_addr->sa_family != AF_INET6)) continue;
            CSyNicAddress entry;
            entry.address = fromUtf8(numericHost(ifa->ifa_addr, addrLength(ifa->ifa_addr)));
            if (ifa->ifa_netmask) {
                // The mask has no scope of its own: print it as a plain address.
                char buf[INET6_ADDRSTRLEN] = {};
                // The mask is read in the family of its address.
                const void* raw = ifa->ifa_addr->sa_family == AF_INET6
                                      ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ifa->ifa_netmask)->sin6_addr)
                                      : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ifa->ifa_netmask)->sin_addr);
                // A mask inet_ntop cannot print leaves subnetMask empty.
                if (::inet_ntop(ifa->ifa_addr->sa_family, raw, buf, sizeof buf)) entry.subnetMask = fromUtf8(buf);
            }
            it->second.push_back(std::move(entry));
        }
        ::freeifaddrs(list);
        std::vector<CIaRef<ISyNic>> out;
        for (auto& [name, addrs] : byName) out.emplace_back(new CNic(name, std::move(addrs)));
        return out;
    }

    CIaRef<ISyIterator<CIaRef<ISyNic>>> nicIterator() override {
        // Reads the interfaces anew on each call.
        return syslib::makeVectorIterator(nics());
    }

    // Builds the whole list on each call and compares names exactly, case included.
    CIaRef<ISyNic> getNic(const iastring& name) override {
        for (auto& nic : nics())
            if (nic->name() == name) return nic;
        syslib::throwNotFound("No network interface named " + toUtf8(name));
    }

    // Throws where findServiceByName would return an empty reference; the message names the
    // services file searched.
    CIaRef<ISyServicesEntry> getServiceByName(const iastring& name, const iastring& protocol) override {
        auto e = findServiceByName(name, protocol);
        if (!e) syslib::throwNotFound("No service " + describe(toUtf8(name), protocol) + " in " + m_files->servicesPath());
        return e;
    }

    CIaRef<ISyServicesEntry> getServiceByPort(int port, const iastring& protocol) override {
        auto e = findServiceByPort(port, protocol);
        if (!e) syslib::throwNotFound("No service on port " + describe(std::to_string(port), protocol) + " in " + m_files->servicesPath());
        return e;
    }

    // An empty protocol matches an entry of any protocol.
    CIaRef<ISyServicesEntry> findServiceByName(const iastring& name, const iastring& protocol) override {
        auto s = m_files->serviceByName(toUtf8(name), toUtf8(protocol));
        return s ? syslib::makeServicesEntry(m_files, std::move(*s)) : CIaRef<ISyServicesEntry>();
    }

    CIaRef<ISyServicesEntry> findServiceByPort(int port, const iastring& protocol) override {
        auto s = m_files->serviceByPort(port, toUtf8(protocol));
        return s ? syslib::makeServicesEntry(m_files, std::move(*s)) : CIaRef<ISyServicesEntry>();
    }

    CIaRef<ISyServicesEntry> createServicesEntry() override { return syslib::makeServicesEntry(m_files, {}); }

    // Sorted, distinct ports of one protocol, or of all protocols when it is empty.
    std::vector<int> servicePorts(const iastring& protocol) override { return m_files->servicePorts(toUtf8(protocol)); }

    // Not running when the domain cannot be read, is empty or reads "(none)"; otherwise only the
    // existence of a binding file for version 2 or 1 is tested.
    bool isNisRunning() override {
        char domain[256] = {};
        if (::getdomainname(domain, sizeof domain - 1) != 0) return false;
        std::string d = domain;
        if (d.empty() || d == "(none)") return false;
        // ypbind records each binding it holds as DOMAIN.VERSION.
        for (const char* version : {".2", ".1"})
            if (syslib::sys::access(("/var/yp/binding/" + d + version).c_str(), F_OK) == 0) return true;
        return false;
    }

    // Paths under the system root chosen in the constructor.
    iastring hostsFileName() const override { return fromUtf8(m_files->hostsPath()); }
    iastring servicesFileName() const override { return fromUtf8(m_files->servicesPath()); }

private:
    // On the steady clock, so setting the wall clock does not move the deadline.
    syslib::CDeadline deadline() const { return std::chrono::steady_clock::now() + m_config.resolveTimeout; }

    // Another system root's hosts file answers first, as the files source of the machine's
    // resolver answers from /etc/hosts.
    syslib::CHostAnswer lookUpName(const std::string& name, syslib::CDeadline until) {
        // The name is checked before any source is asked.
        syslib::checkHostText(name, "The host name");
        if (m_rootHosts)
            if (auto a = syslib::hostsFileAnswer(m_files->hostLines(), name)) return *a;
        return syslib::resolveName(name, until);
    }

    // Example: "ssh" with "tcp" gives "ssh/tcp"; with an empty protocol just "ssh".
    static std::string describe(const std::string& what, const iastring& protocol) {
        return protocol.empty() ? what : what + "/" + toUtf8(protocol);
    }

    // A copy of the configuration, so later changes to the caller's object do not reach the
    // service.
    CSyslibConfig m_config;
    std::shared_ptr<syslib::CNetworkFiles> m_files;
    bool m_rootHosts;  // the system root is not "/"
};

}  // namespace

std::shared_ptr<ISyNetworkService> makeNetworkService(const CSyslibConfig& config) {
    return std::make_shared<CNetworkService>(config);
}
