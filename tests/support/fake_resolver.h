// Name services for tests, swapped into the resolver's call table for the fake's lifetime:
// one that never answers (its calls wait until the fake ends) and one that knows no name.
#pragma once

#include <condition_variable>
#include <mutex>

#include "syslib/network_resolve.h"

namespace testing_support {

class CFakeResolver {
public:
    enum eMode { SILENT, KNOWS_NOTHING };
    explicit CFakeResolver(eMode mode) {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().open = mode != SILENT;
        }
        syslib::resolverCalls().getaddrinfo = getaddrinfo;
        syslib::resolverCalls().getnameinfo = getnameinfo;
    }
    ~CFakeResolver() {
        syslib::resetResolverCalls();
        // Workers still waiting on the silent service end now.
        std::lock_guard<std::mutex> lock(state().mutex);
        state().open = true;
        state().released.notify_all();
    }
    CFakeResolver(const CFakeResolver&) = delete;
    CFakeResolver& operator=(const CFakeResolver&) = delete;

private:
    struct CState {
        std::mutex mutex;
        std::condition_variable released;
        bool open = true;
    };
    static CState& state() {
        static CState s;
        return s;
    }
    static int answer() {
        std::unique_lock<std::mutex> lock(state().mutex);
        state().released.wait(lock, [] { return state().open; });
        return EAI_NONAME;
    }
    static int getaddrinfo(const char*, const char*, const addrinfo*, addrinfo**) { return answer(); }
    static int getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) { return answer(); }
};

}  // namespace testing_support
