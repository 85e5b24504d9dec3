/*
 * Words tormex's error messages on stderr. printable escapes control characters so names cannot
 * move the cursor or break lines. errorText adds the OS text to libarchive's message, using
 * osErrno to leave out errno values that libarchive sets for its own error classes.
 */
#include "tools/tormex/report.h"

#include <archive.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tormex {

std::string printable(std::string_view name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size());
    for (unsigned char c : name) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                // Example: ESC (0x1b) becomes the four characters \x1b, and DEL becomes \x7f.
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

int osErrno(archive* a) {
    int err = archive_errno(a);
    // libarchive's own classes "file format" and "programmer" borrow EILSEQ and EINVAL;
    // they say nothing about the OS.
    return err > 0 && err != EILSEQ && err != EINVAL ? err : 0;
}

std::string errorText(archive* a) {
    const char* s = archive_error_string(a);
    std::string text = s ? s : "unknown error";
    if (int err = osErrno(a)) {
        std::string os = std::strerror(err);
        // Added only when libarchive's text does not already contain the OS text, so it is not
        // printed twice.
        if (text.find(os) == std::string::npos) text += ": " + os;
    }
    return text;
}

void complain(std::string_view where, std::string_view text) {
    // %.*s with an explicit length, since a string_view need not end in a NUL.
    std::fprintf(stderr, "tormex: %.*s: %.*s\n", int(where.size()), where.data(), int(text.size()), text.data());
}

}  // namespace tormex
