// The resolver with a time limit. glibc's resolver has no deadline of its own that covers
// every name service (DNS retries, search domains, NIS, LDAP ...), so each look-up runs on
// a worker thread and the caller waits only until the deadline. A worker that is still
// waiting then is left to finish alone: it owns everything it touches.
#include "syslib/network_resolve.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/exceptions.h"
#include "host/quietthread.h"
#include "syslib/oserror.h"

using quillon::fromUtf8;

namespace syslib {

namespace {

// The real libc functions; resetResolverCalls copies them back into the table after a test has
// replaced entries.
const CResolverCalls kLiveCalls{::getaddrinfo, ::freeaddrinfo, ::getnameinfo};

// What a resolver call answered, with its errno (which lives on the worker's thread).
struct CAnswer {
    // The resolver's return code; zero is success, anything else goes through throwResolver.
    int rc = 0;
    // errno read on the worker right after the call, because the waiting thread has its own errno;
    // it only matters when rc is EAI_SYSTEM.
    int err = 0;
    CHostAnswer host;
    std::string name;
};

[[noreturn]] void throwTimeout(const char* call, const std::string& what) {
    throw ESyException(ESyException::OS_ERROR, ETIMEDOUT,
                       fromUtf8(std::string(call) + "(" + what + "): " + errnoText(ETIMEDOUT) +
                                " (no answer from the name service within the time limit)"));
}

// EAI_SYSTEM means the failure lies in errno, so it becomes OS_ERROR with that errno; every other
// nonzero code becomes NOT_FOUND with ENOENT and gai_strerror's text.
[[noreturn]] void throwResolver(const char* call, const std::string& what, const CAnswer& a) {
    if (a.rc == EAI_SYSTEM)
        throw ESyException(ESyException::OS_ERROR, a.err, fromUtf8(std::string(call) + "(" + what + "): " + errnoText(a.err)));
    throw ESyException(ESyException::NOT_FOUND, ENOENT, fromUtf8(std::string(call) + "(" + what + "): " + gai_strerror(a.rc)));
}

// Runs `work` and waits for it until the deadline.
CAnswer withDeadline(const char* call, const std::string& what, CDeadline deadline, std::function<CAnswer()> work) {
    // Owned through a shared_ptr by both the caller and the worker: when the caller stops waiting
    // at the deadline and returns, the worker still writes into live state, and whichever finishes
    // last frees it.
    struct CShared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<CAnswer> answer;
    };
    auto shared = std::make_shared<CShared>();
    try {
        // `work` is moved into the thread and the lambda captures nothing by reference, so a
        // detached worker outliving this call touches no freed stack.
        quillon::quietThread([shared, work = std::move(work)] {
            CAnswer a = work();
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->answer = std::move(a);
            shared->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // A thread that cannot be started shows up as std::system_error and becomes OS_ERROR with
        // its code.
        throw ESyException(ESyException::OS_ERROR, e.code().value(),
                           fromUtf8(std::string("pthread_create(") + call + " " + what + "): " + errnoText(e.code().value())));
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    // The worker sets `answer` under the same mutex, so the predicate also catches an answer that
    // arrived before the wait began; when the deadline passes without one, the timeout is thrown
    // and the worker keeps running alone.
    if (!shared->done.wait_until(lock, deadline, [&] { return shared->answer.has_value(); })) throwTimeout(call, what);
    return std::move(*shared->answer);
}

std::string numericHost(const sockaddr* sa, socklen_t len) {
    char host[NI_MAXHOST];
    // NI_NUMERICHOST formats without asking any name service; an empty result tells the caller to
    // skip the address.
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

// Frees the list with the release function paired with the getaddrinfo that made it, so the
// table's allocator and deallocator are never mixed.
struct CAddrInfo {
    addrinfo* list = nullptr;
    void (*release)(addrinfo*) = nullptr;
    ~CAddrInfo() {
        if (list) release(list);
    }
};

}  // namespace

CResolverCalls& resolverCalls() {
    // One static table; tests change its entries through the returned reference.
    static CResolverCalls calls = kLiveCalls;
    return calls;
}

void resetResolverCalls() { resolverCalls() = kLiveCalls; }

void checkHostText(const std::string& text, const char* what) {
    if (text.empty()) throwInvalid(std::string(what) + " is empty");
    // Bytes are taken as unsigned, so only those below 0x20 and 0x7f are refused while UTF-8 bytes
    // of 0x80 and above pass.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        throwInvalid(std::string(what) + " holds a control character (a line break or NUL): '" + text + "'");
}

CHostAnswer resolveName(const std::string& name, CDeadline deadline) {
    checkHostText(name, "The host name");
    // Copied by value, so the worker keeps the calls in place at its start even if the table is
    // reset while it waits.
    const CResolverCalls calls = resolverCalls();
    CAnswer a = withDeadline("getaddrinfo", name, deadline, [name, calls] {
        CAnswer out;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;  // one result per address
        hints.ai_flags = AI_CANONNAME;
        CAddrInfo res;
        res.release = calls.freeaddrinfo;
        out.rc = calls.getaddrinfo(name.c_str(), nullptr, &hints, &res.list);
        out.err = errno;
        if (out.rc != 0) return out;
        std::string canon = res.list && res.list->ai_canonname ? res.list->ai_canonname : name;
        out.host.names.push_back(canon);
        if (canon != name) out.host.names.push_back(name);
        for (auto* ai = res.list; ai; ai = ai->ai_next) {
            std::string addr = numericHost(ai->ai_addr, ai->ai_addrlen);
            auto& list = out.host.addresses;
            // Addresses that cannot be formatted are skipped and repeats dropped, keeping the
            // resolver's order of first appearance.
            if (!addr.empty() && std::find(list.begin(), list.end(), addr) == list.end()) list.push_back(addr);
        }
        return out;
    });
    if (a.rc != 0) throwResolver("getaddrinfo", name, a);
    // A successful look-up with no usable address is still NOT_FOUND.
    if (a.host.addresses.empty()) throwNotFound("getaddrinfo(" + name + "): no address");
    return std::move(a.host);
}

std::string numericAddress(const std::string& text) {
    checkHostText(text, "The IP address");
    // A numeric parse never asks a name service: no deadline needed.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    CAddrInfo res;
    res.release = ::freeaddrinfo;
    if (::getaddrinfo(text.c_str(), nullptr, &hints, &res.list) != 0 || !res.list)
        throwInvalid("Not an IP address: '" + text + "'");
    // Formatting the parsed address again gives its canonical text, e.g. "0:0:0:0:0:0:0:1" becomes
    // "::1".
    std::string out = numericHost(res.list->ai_addr, res.list->ai_addrlen);
    if (out.empty()) throwInvalid("Not an IP address: '" + text + "'");
    return out;
}

std::string resolveAddress(const std::string& address, CDeadline deadline) {
    // Validated and made canonical on the caller's thread, so bad text throws INVALID_ARGUMENT
    // before any worker starts.
    const std::string numeric = numericAddress(address);
    const CResolverCalls calls = resolverCalls();
    CAnswer a = withDeadline("getnameinfo", numeric, deadline, [numeric, calls] {
        CAnswer out;
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        CAddrInfo res;
        res.release = ::freeaddrinfo;
        if (::getaddrinfo(numeric.c_str(), nullptr, &hints, &res.list) != 0 || !res.list) {
            // The text has already parsed once; a failure here is reported as EAI_NONAME, which
            // throwResolver turns into NOT_FOUND.
            out.rc = EAI_NONAME;
            return out;
        }
        char host[NI_MAXHOST] = {};
        // NI_NAMEREQD makes getnameinfo fail rather than return the numeric form when the address
        // has no name, so a nameless address becomes NOT_FOUND.
        out.rc = calls.getnameinfo(res.list->ai_addr, res.list->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
        out.err = errno;
        out.name = host;
        return out;
    });
    if (a.rc != 0) throwResolver("getnameinfo", numeric, a);
    return a.name;
}

}  // namespace syslib
