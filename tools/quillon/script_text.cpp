/*
 * Converts between UTF-16 code units and the byte form the script engine keeps. toCesu8 writes
 * every code unit, a lone surrogate included, as its own 1 to 3 byte sequence. fromCesu8 reads
 * such bytes back, also accepting 4-byte UTF-8, and never fails.
 */
#include "tools/quillon/script_text.h"

namespace quillon::script {

std::string toCesu8(std::u16string_view text) {
    std::string out;
    // Room for 1.5 bytes per unit, enough for mostly ASCII text without a regrow.
    out.reserve(text.size() + text.size() / 2);
    for (char16_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

iastring fromCesu8(std::string_view bytes) {
    iastring out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        unsigned char lead = *p;
        if (lead < 0x80) {
            out += char16_t(lead);
            ++p;
            continue;
        }
        // Continuation bytes 0x80-0xBF and leads from 0xF8 up get -1, so they fall to U+FFFD
        // below.
        int extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2 : lead >= 0xC0 && lead < 0xE0 ? 1 : -1;
        char32_t cp = extra == 3 ? lead & 0x07 : extra == 2 ? lead & 0x0F : lead & 0x1F;
        // Needs at least extra+1 bytes left, counting the lead itself.
        bool ok = extra > 0 && end - p > extra;
        for (int i = 1; ok && i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (p[i] & 0x3F);
        }
        // On a bad sequence only the lead byte is skipped, so decoding picks up again at the next
        // byte.
        if (!ok || cp > 0x10FFFF) {
            out += u'\uFFFD';
            ++p;
            continue;
        }
        p += extra + 1;
        // Example: F0 9F 98 80 decodes to 0x1F600; minus 0x10000 is 0xF600, giving high
        // 0xD800+0x3D=0xD83D and low 0xDC00+0x200=0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

}  // namespace quillon::script
