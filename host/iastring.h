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
    std::size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii == s.size()) return iastring(s.begin(), s.end());
    std::string fixed;
    if (!utf8::is_valid(s.begin(), s.end())) {
        utf8::replace_invalid(s.begin(), s.end(), std::back_inserter(fixed));
        s = fixed;
    }
    utf8::unchecked::utf8to16(s.begin(), s.end(), std::back_inserter(out));
    return out;
}

// Hot in every log line: written straight into a buffer sized for the worst case.
inline std::string toUtf8(std::u16string_view s) {
    const std::size_t n = s.size();
    std::string out(n * 3, '\0');
    char* p = out.data();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            *p++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(s[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // lone surrogate
        }
        if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
        } else {  // two units became four bytes: still within 3 per unit
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = char(0x80 | (c & 0x3F));
    }
    out.resize(std::size_t(p - out.data()));
    return out;
}

}  // namespace quillon

// Literal helper for code that builds iastrings from ASCII text.
inline iastring operator""_ia(const char* s, std::size_t n) {
    return iastring(s, s + n);
}
