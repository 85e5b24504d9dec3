// The framework's string and argument-map types, and the UTF-8 boundary.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <utf8.h>

using iastring = std::u16string;
using args_t = std::map<iastring, iastring>;
using iastringlist = std::vector<iastring>;

namespace quillon {

// Invalid UTF-8 from the OS (file names, program output) is replaced, never thrown on.
inline iastring fromUtf8(std::string_view s) {
    iastring out;
    out.reserve(s.size());
    std::string fixed;
    if (!utf8::is_valid(s.begin(), s.end())) {
        utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(fixed));
        s = fixed;
    }
    utf8::unchecked::utf8to16(s.begin(), s.end(), std::back_inserter(out));
    return out;
}

inline std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    auto it = s.begin();
    while (it != s.end()) {
        char32_t c = *it++;
        if (c >= 0xD800 && c <= 0xDBFF && it != s.end() && *it >= 0xDC00 && *it <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*it++) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // lone surrogate
        }
        utf8::unchecked::append(c, std::back_inserter(out));
    }
    return out;
}

}  // namespace quillon

// Literal helper for code that builds iastrings from ASCII text.
inline iastring operator""_ia(const char* s, std::size_t n) {
    return iastring(s, s + n);
}
