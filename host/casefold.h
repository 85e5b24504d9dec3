// A letter's lower case, for comparing text ignoring case beyond ASCII.
#pragma once

#include <locale.h>
#include <wctype.h>

namespace quillon {

// As the C.UTF-8 locale maps it, whatever the process's own locale: "É" and "é" are one
// letter ignoring case. Surrogates and what has no lower case stay as they are.
inline char32_t foldLetter(char32_t c) {
    if (c < 0x80) return c >= U'A' && c <= U'Z' ? c + 32 : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return utf8 ? char32_t(towlower_l(wint_t(c), utf8)) : c;
}

}  // namespace quillon
