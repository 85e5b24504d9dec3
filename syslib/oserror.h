// The one way the library reports an OS failure: the call, the path and the OS's own text.
#pragma once

#include <cerrno>
#include <string>

#include "host/errtext.h"
#include "host/exceptions.h"

namespace syslib {

using quillon::errnoText;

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

// A text bound for the OS as a C string: a NUL in it would cut it there, so it is refused.
inline std::string osText(const iastring& text, const std::string& what) {
    if (text.find(u'\0') != iastring::npos) throwInvalid(what + " holds a NUL character");
    return quillon::toUtf8(text);
}

}  // namespace syslib
