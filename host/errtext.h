// The OS's own text for an errno value, made in one place for the library, the module and
// the host alike.
#pragma once

#include <string.h>

#include <string>

namespace quillon {
namespace detail {
// strerror_r comes in two forms: GNU answers the text (maybe a static one, buf unused),
// XSI fills buf and answers 0.
inline const char* strerrorText(const char* text, const char*) { return text; }
inline const char* strerrorText(int rc, const char* buf) { return rc == 0 ? buf : "Unknown error"; }
}  // namespace detail

// "No such file or directory" for ENOENT.
inline std::string errnoText(int err) {
    char buf[256];
    return detail::strerrorText(strerror_r(err, buf, sizeof buf), buf);
}

}  // namespace quillon
