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

// Lossless: a byte that is not part of valid UTF-8 (a file name or file line made
// elsewhere) becomes the lone surrogate U+DC80..U+DCFF and toUtf8 turns it back into the
// same byte, so text read from the OS is never repaired into other text.
namespace detail {
inline void utf8EscapedTo16(std::string_view s, iastring& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out += char16_t(b);
            ++i;
            continue;
        }
        // Length and lowest valid value of the sequence: overlong forms, surrogates and
        // values above U+10FFFF are not valid UTF-8 and are escaped byte by byte.
        std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        char32_t c = len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        ok = ok && !(len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) && !(len == 4 && (c < 0x10000 || c > 0x10FFFF));
        if (!ok) {
            out += char16_t(0xDC00 + b);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += len;
    }
}
}  // namespace detail

inline iastring fromUtf8(std::string_view s) {
    iastring out;
    out.reserve(s.size());
    std::size_t ascii = 0;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii == s.size()) return iastring(s.begin(), s.end());
    out.assign(s.begin(), s.begin() + std::ptrdiff_t(ascii));
    s.remove_prefix(ascii);
    if (utf8::is_valid(s.begin(), s.end())) utf8::unchecked::utf8to16(s.begin(), s.end(), std::back_inserter(out));
    else detail::utf8EscapedTo16(s, out);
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
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            *p++ = char(c - 0xDC00);  // a byte fromUtf8 escaped
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // any other lone surrogate has no UTF-8 form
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
