// Text at the script-engine boundary. Duktape keeps strings as extended UTF-8 in which every
// UTF-16 code unit, surrogates included, is one 1-3 byte sequence (CESU-8); a 4-byte UTF-8
// sequence would be one "character" to scripts, so only CESU-8 is handed to the engine.
#pragma once

#include <string>
#include <string_view>

#include "host/iastring.h"

namespace quillon::script {

// Each code unit as its own sequence: a surrogate pair becomes two 3-byte sequences.
std::string toCesu8(std::u16string_view text);
// Engine text back to code units. Accepts CESU-8 and 4-byte UTF-8 (split into a surrogate
// pair); a malformed byte becomes U+FFFD, so nothing the engine holds can make this throw.
iastring fromCesu8(std::string_view bytes);

// Outside text (files, argv) is UTF-8; output is UTF-8 with lone surrogates as U+FFFD.
inline std::string utf8ToCesu8(std::string_view s) { return toCesu8(fromUtf8(s)); }
inline std::string cesu8ToUtf8(std::string_view s) { return toUtf8(fromCesu8(s)); }

}  // namespace quillon::script
