// The hosts and services files: parsing, merging entries into them, and the entry objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/sy/network.h"
#include "syslib/etcfile.h"
#include "syslib/network_resolve.h"

namespace syslib {

struct CServiceLine {
    std::vector<std::string> names;  // the service's name, then its aliases
    int port = 0;
    std::string protocol;
    std::string description;  // the line's comment, without '#'
};

struct CHostLine {
    std::string address;
    std::vector<std::string> names;
    std::string comment;  // from '#' on, as written
};

// nullopt for comments, blank and malformed lines: those are kept as they are.
std::optional<CServiceLine> parseServiceLine(std::string_view line);
std::optional<CHostLine> parseHostLine(const std::string& line);
std::string formatServiceLine(const CServiceLine& entry);

// Merges as eSyWriteMode describes; false when the lines are left as they were.
// Entries that cannot be written (no name, bad address, an unknown mode) are INVALID_ARGUMENT.
bool mergeServices(std::vector<std::string>& lines, const CServiceLine& entry, int mode);
bool mergeHosts(std::vector<std::string>& lines, const std::vector<std::string>& names,
                const std::vector<std::string>& addresses, int mode);

// "127.0.0.1", "::1": the address in its canonical numeric form; nullopt when not one.
std::optional<std::string> canonicalAddress(const std::string& text);

// Look-ups in a hosts file as the resolver's "files" source makes them: every line that
// names the host (in any case) gives its address, the first such line the canonical name.
std::optional<CHostAnswer> hostsFileAnswer(const std::vector<CHostLine>& lines, const std::string& name);
// The first name of the first line of the address.
std::optional<std::string> hostsFileName(const std::vector<CHostLine>& lines, const std::string& address);

class CNetworkFiles {
public:
    explicit CNetworkFiles(const std::string& root);
    const std::string& hostsPath() const { return m_hosts.path(); }
    const std::string& servicesPath() const { return m_services.path(); }

    std::optional<CServiceLine> serviceByName(const std::string& name, const std::string& protocol);
    std::optional<CServiceLine> serviceByPort(int port, const std::string& protocol);
    // Ascending, each port once.
    std::vector<int> servicePorts(const std::string& protocol);
    std::vector<CHostLine> hostLines();

    // Read, merge and replace under the file's lock, so that two writers never lose each
    // other's lines.
    void writeServices(const CServiceLine& entry, int mode);
    void writeHosts(const std::vector<std::string>& names, const std::vector<std::string>& addresses, int mode);
    // The text writeServices would leave, given the file's text BEFORE; nothing is written.
    std::string servicesAfter(const CServiceLine& entry, int mode, const std::string& before) const;

private:
    const std::vector<CServiceLine>& services();
    // Whether look-ups of the current version go through the sorted indexes (made on demand).
    bool indexed();

    CFileSnapshot m_hosts, m_services;
    std::vector<CServiceLine> m_parsedServices;
    // Sorted (key, position) pairs, file order kept among equal keys; made only once a file
    // version has been asked often enough that sorting pays.
    std::vector<std::pair<int, std::size_t>> m_byPort;
    std::vector<std::pair<std::string_view, std::size_t>> m_byName;
    unsigned m_lookups = 0;
    unsigned long m_parsedGeneration = 0;
};

CIaRef<ISyHostEntry> makeHostEntry(std::shared_ptr<CNetworkFiles> files, std::vector<std::string> names,
                                   std::vector<std::string> addresses);
CIaRef<ISyServicesEntry> makeServicesEntry(std::shared_ptr<CNetworkFiles> files, CServiceLine line);

}  // namespace syslib
