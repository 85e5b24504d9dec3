// The framework's string and argument-map types, and the UTF-8 boundary.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <utf8.h>

using iastring = std::u16string;

// The order of code units that std::less gives, four units a step: a row's map is made and
// read by keys with long common beginnings ("PROGRAMNAME", "PROGRAMARGUMENTS"), which the
// standard compare walks a unit at a time. Keys are found by view too: a lookup by a
// literal makes no string.
struct CKeyOrder {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const noexcept {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        std::size_t i = 0;
        for (std::uint64_t x, y; i + 4 <= n; i += 4) {
            std::memcpy(&x, a.data() + i, sizeof x);
            std::memcpy(&y, b.data() + i, sizeof y);
            if (x != y) break;
        }
        for (; i < n; ++i)
            if (a[i] != b[i]) return a[i] < b[i];
        return a.size() < b.size();
    }
};
using args_t = std::map<iastring, iastring, CKeyOrder>;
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

namespace detail {
// ASCII text is most text: it is checked and copied sixteen bytes at a time (SSE2, which
// every x86-64 has), else eight; -O2 does not do that for a loop by itself.
constexpr bool kLittle = std::endian::native == std::endian::little;

inline bool allAscii(std::string_view s) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        any |= w;
    }
    for (; i < s.size(); ++i) any |= static_cast<unsigned char>(s[i]);
    return (any & 0x8080808080808080ull) == 0;
}
// Where the first control character (below 0x20, or 0x7f) is from `from` on; npos when
// there is none. Sixteen bytes a step (eight without SSE2): a many-line entry is mostly plain.
inline std::size_t firstControl(std::string_view s, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i lastControl = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_subs_epu8(v, lastControl), _mm_setzero_si128()), _mm_cmpeq_epi8(v, del));
        if (const int m = _mm_movemask_epi8(hit)) return i + std::size_t(std::countr_zero(unsigned(m)));
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        const std::uint64_t del = w ^ (ones * 0x7f);
        if ((((w - ones * 0x20) & ~w) | ((del - ones) & ~del)) & highs) break;
    }
#endif
    for (; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u < 0x20 || u == 0x7f) return i;
    }
    return std::string_view::npos;
}
// How many units at the start of `s` are ASCII.
inline std::size_t asciiPrefix(std::u16string_view s) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; i + 8 <= s.size(); i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
    }
#endif
    while (i < s.size() && s[i] < 0x80) ++i;
    return i;
}
// The leading ASCII units of `in` as bytes: how many there were (n when all were).
inline std::size_t narrowAscii(char* out, const char16_t* in, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
#else
    if constexpr (kLittle)
        for (; i + 4 <= n; i += 4) {
            std::uint64_t w;
            std::memcpy(&w, in + i, 8);
            if (w & 0xFF80FF80FF80FF80ull) break;
            std::uint32_t b = std::uint32_t((w & 0xFF) | ((w >> 8) & 0xFF00) | ((w >> 16) & 0xFF0000) | ((w >> 24) & 0xFF000000));
            std::memcpy(out + i, &b, 4);
        }
#endif
    for (; i < n && in[i] < 0x80; ++i) out[i] = char(in[i]);
    return i;
}
// The leading ASCII bytes of `in` as units: how many there were.
inline std::size_t widenAscii(char16_t* out, const char* in, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(v) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
    }
#else
    if constexpr (kLittle)
        for (; i + 4 <= n; i += 4) {
            std::uint32_t b;
            std::memcpy(&b, in + i, 4);
            if (b & 0x80808080u) break;
            std::uint64_t w = std::uint64_t(b & 0xFF) | (std::uint64_t(b & 0xFF00) << 8) | (std::uint64_t(b & 0xFF0000) << 16) |
                              (std::uint64_t(b & 0xFF000000) << 24);
            std::memcpy(out + i, &w, 8);
        }
#endif
    for (; i < n && static_cast<unsigned char>(in[i]) < 0x80; ++i) out[i] = char16_t(static_cast<unsigned char>(in[i]));
    return i;
}
}  // namespace detail

// Equal texts, sizes first and then the bytes at once: the standard == on char16_t strings
// compares a unit at a time and only then the sizes.
inline bool sameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Into a string the caller keeps: a loop over a million lines allocates nothing.
inline void assignFromUtf8(iastring& out, std::string_view s) {
    out.resize(s.size());
    if (detail::widenAscii(out.data(), s.data(), s.size()) == s.size()) return;
    out.clear();
    if (utf8::is_valid(s.begin(), s.end())) utf8::unchecked::utf8to16(s.begin(), s.end(), std::back_inserter(out));
    else detail::utf8EscapedTo16(s, out);
}

inline iastring fromUtf8(std::string_view s) {
    iastring out;
    assignFromUtf8(out, s);
    return out;
}

// Hot in every log line: written straight into a buffer sized for the worst case.
inline void appendUtf8(std::string& out, std::u16string_view s) {
    const std::size_t start = out.size(), n = s.size();
    out.resize(start + n);
    const std::size_t ascii = detail::narrowAscii(out.data() + start, s.data(), n);
    if (ascii == n) return;
    out.resize(start + ascii + (n - ascii) * 3);
    char* p = out.data() + start + ascii;
    for (std::size_t i = ascii; i < n; ++i) {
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
}

// Whether a unit of the text is a surrogate without its pair (an escaped byte too): the
// UTF-8 bytes of such text may be found inside another character.
inline bool hasLoneSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] < 0xD800 || s[i] > 0xDFFF) continue;
        if (s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
        else return true;
    }
    return false;
}

inline std::string toUtf8(std::u16string_view s) {
    std::string out;
    appendUtf8(out, s);
    return out;
}

}  // namespace quillon

// Literal helper for code that builds iastrings from ASCII text.
inline iastring operator""_ia(const char* s, std::size_t n) {
    return iastring(s, s + n);
}
