// The one way the library reports an OS failure: the call, the path and the OS's own text.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "host/exceptions.h"

namespace syslib {

inline std::string errnoText(int err) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    return std::string(strerror_r(err, buf, sizeof buf));
}

// "open(/tmp/x): No such file or directory"
[[noreturn]] inline void throwOsError(const char* call, const std::string& path, int err = errno) {
    std::string text = std::string(call) + "(" + path + "): " + errnoText(err);
    throw ESyException(ESyException::OS_ERROR, err, quillon::fromUtf8(text));
}

[[noreturn]] inline void throwNotFound(const std::string& what) {
    throw ESyException(ESyException::NOT_FOUND, ENOENT, quillon::fromUtf8(what));
}

[[noreturn]] inline void throwInvalid(const std::string& what) {
    throw ESyException(ESyException::INVALID_ARGUMENT, EINVAL, quillon::fromUtf8(what));
}

// Retries a call interrupted by a signal.
template <class F>
auto retryEintr(F f) {
    for (;;) {
        auto r = f();
        if (!(r == -1 && errno == EINTR)) return r;
    }
}

}  // namespace syslib
