// Network service: host names, NICs, host and service look-ups, hosts and services entries.
//
// The hosts and services files are the system root's etc/hosts and etc/services. Service
// look-ups parse that file (never getservbyname, which reads the machine's /etc); host
// look-ups ask the resolver (getaddrinfo, getnameinfo). Writes replace the file atomically,
// keep its mode, owner and ACL, and keep comments and every line they do not concern.
#pragma once

#include <vector>

#include "host/syslib.h"

// How an entry is merged into its file. The values are flags, as scripts pass them:
// 1 replace, 2 by name, 4 remove (so REMOVE = 5, REMOVE_NAME = 7).
//
// services: APPEND adds the entry's line unless the same name, port and protocol are
//   there already. REPLACE puts it in place of the lines with its port and protocol,
//   REPLACE_NAME in place of the lines of its protocol that carry its (first) name; with
//   none, it is appended. REMOVE and REMOVE_NAME drop those lines. An empty protocol in
//   a removal matches every protocol.
// hosts: APPEND adds one line per address unless that line is there already. REPLACE
//   and REPLACE_NAME take the entry's names off every line (a line left without names
//   goes) and put the entry's lines where the first such line was, else at the end.
//   REMOVE and REMOVE_NAME take the names off only; an entry without names removes the
//   lines of its addresses.
enum eSyWriteMode { SY_WRITE_APPEND = 0, SY_WRITE_REPLACE = 1, SY_WRITE_REPLACE_NAME = 3, SY_WRITE_REMOVE = 5, SY_WRITE_REMOVE_NAME = 7 };

// A host: names (official first) and addresses in numeric form.
class ISyHostEntry : public IIaUnknown {
public:
    virtual iastringlist names() const = 0;
    virtual iastringlist addresses() const = 0;
    virtual CIaRef<ISyIterator<iastring>> nameIterator() const = 0;
    virtual CIaRef<ISyIterator<iastring>> addressIterator() const = 0;
    virtual void clear() = 0;
    virtual void addName(const iastring& name) = 0;        // a name already there is no change
    virtual void addAddress(const iastring& address) = 0;  // must be an IPv4 or IPv6 address
    virtual void set(const iastring& name, const iastring& address) = 0;  // clear, then both

    // Fills the entry from the lines of the hosts file that carry one of its names (or,
    // without names, one of its addresses): their addresses and names, in file order.
    // False, and the entry unchanged, when no line matches.
    virtual bool getFromHosts() = 0;
    virtual void addToHosts(eSyWriteMode mode) = 0;

    // "name address address ...": the first name lower-cased, then the addresses sorted.
    // Two look-ups of one consistently resolving host give the same text.
    virtual iastring toString() const = 0;
    // The addresses in resolver order, separated by blanks.
    virtual iastring addressesText() const = 0;
};

// A services line: names (the service's name first, then its aliases), port, protocol and
// the line's comment as description.
class ISyServicesEntry : public IIaUnknown {
public:
    virtual iastringlist names() const = 0;
    virtual CIaRef<ISyIterator<iastring>> nameIterator() const = 0;
    virtual int port() const = 0;  // 0 when not set
    virtual iastring protocol() const = 0;
    virtual iastring description() const = 0;
    virtual void clear() = 0;
    virtual void addName(const iastring& name) = 0;  // no blanks, no '#'
    virtual void setPort(int port) = 0;              // 0..65535
    virtual void setProtocol(const iastring& protocol) = 0;
    virtual void setDescription(const iastring& description) = 0;  // one line
    virtual void set(const iastring& name, const iastring& protocol, int port) = 0;

    // Fills the entry from the services file: by its first name and protocol, or, without a
    // name, by its port and protocol. False, and the entry unchanged, when there is none.
    virtual bool getFromServices() = 0;
    virtual void addToServices(eSyWriteMode mode) = 0;
    // The services file as addToServices(mode) would leave it, merged by the same code and
    // written nowhere; on top of PRIOR's planned edit when given (the result keeps its
    // `before`), else of the file.
    virtual CSyFileEdit planServices(eSyWriteMode mode, const CSyFileEdit* prior) const = 0;
};

struct CSyNicAddress {
    iastring address;     // numeric; IPv6 link-local addresses carry "%interface"
    iastring subnetMask;  // "255.255.255.0", "ffff:ffff:ffff:ffff::"
};

class ISyNic : public IIaUnknown {
public:
    virtual iastring name() const = 0;
    virtual std::vector<CSyNicAddress> addresses() const = 0;  // IPv4 and IPv6 only
    virtual CIaRef<ISyIterator<CSyNicAddress>> addressIterator() const = 0;
};

class ISyNetworkService {
public:
    virtual ~ISyNetworkService() = default;

    // The configured host name (possibly virtual), else the machine's own.
    virtual iastring hostName() const = 0;
    // The configured host name as given: "" when none is configured.
    virtual iastring configuredHostName() const = 0;
    // The machine's own name (gethostname).
    virtual iastring realHostName() const = 0;

    // NOT_FOUND when the name does not resolve / the address has no name.
    virtual CIaRef<ISyHostEntry> getHostByName(const iastring& name) = 0;
    virtual CIaRef<ISyHostEntry> getHostByAddress(const iastring& address) = 0;
    virtual CIaRef<ISyHostEntry> createHostsEntry() = 0;

    // The interfaces in the order the kernel lists them; getNic throws NOT_FOUND.
    virtual std::vector<CIaRef<ISyNic>> nics() = 0;
    virtual CIaRef<ISyIterator<CIaRef<ISyNic>>> nicIterator() = 0;
    virtual CIaRef<ISyNic> getNic(const iastring& name) = 0;

    // By the service's name or one of its aliases, or by port. An empty protocol matches
    // any. get*: NOT_FOUND when there is none; find*: null.
    virtual CIaRef<ISyServicesEntry> getServiceByName(const iastring& name, const iastring& protocol) = 0;
    virtual CIaRef<ISyServicesEntry> getServiceByPort(int port, const iastring& protocol) = 0;
    virtual CIaRef<ISyServicesEntry> findServiceByName(const iastring& name, const iastring& protocol) = 0;
    virtual CIaRef<ISyServicesEntry> findServiceByPort(int port, const iastring& protocol) = 0;
    virtual CIaRef<ISyServicesEntry> createServicesEntry() = 0;
    // The ports that entries of the services file hold for the protocol ("" : any), in
    // ascending order, each once: one read of the file answers a whole search for free ports.
    virtual std::vector<int> servicePorts(const iastring& protocol) = 0;

    // True when the machine is bound to a NIS domain: a domain name is set and ypbind
    // holds a binding for it (/var/yp/binding/DOMAIN.*).
    virtual bool isNisRunning() = 0;

    // In the operating system's form, below the system root.
    virtual iastring hostsFileName() const = 0;
    virtual iastring servicesFileName() const = 0;
};
