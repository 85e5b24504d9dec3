// Host look-ups through the system resolver (getaddrinfo and getnameinfo, so nsswitch.conf
// and resolv.conf are honoured) with a bounded wait: a name server that never answers
// fails the look-up after the configured time instead of stopping the installation.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

namespace syslib {

// The resolver's calls, through one table so tests can make them slow or fail.
struct CResolverCalls {
    int (*getaddrinfo)(const char* node, const char* service, const addrinfo* hints, addrinfo** res);
    void (*freeaddrinfo)(addrinfo* res);
    int (*getnameinfo)(const sockaddr* sa, socklen_t len, char* host, socklen_t hostLen, char* serv, socklen_t servLen,
                       int flags);
};
CResolverCalls& resolverCalls();
void resetResolverCalls();

using CDeadline = std::chrono::steady_clock::time_point;

struct CHostAnswer {
    std::vector<std::string> names;      // the canonical name first, then the name asked for
    std::vector<std::string> addresses;  // numeric, each once, in the resolver's order
};

// Throws INVALID_ARGUMENT for an empty name or one with a control character (a NUL would
// cut it short), NOT_FOUND when the name does not resolve, and OS_ERROR ETIMEDOUT when no
// answer came before the deadline.
CHostAnswer resolveName(const std::string& name, CDeadline deadline);

// The canonical numeric form of an address ("fe80::1%eth0" keeps its scope);
// INVALID_ARGUMENT when the text is not one.
std::string numericAddress(const std::string& text);
// The address's name (its first, as the resolver orders them); NOT_FOUND when it has none,
// OS_ERROR ETIMEDOUT after the deadline.
std::string resolveAddress(const std::string& address, CDeadline deadline);

// Refuses what must not reach the resolver: empty text, control characters, NUL.
void checkHostText(const std::string& text, const char* what);

}  // namespace syslib
