// The JSON log's string escaping: every byte at every place of a scan many bytes at a time.
#include <gtest/gtest.h>

#include <string>

#include "runtime/logsink.h"

namespace {

std::string escapedByte(unsigned char c) {
    switch (c) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '\n': return "\\n";
        case '\r': return "\\r";
        case '\t': return "\\t";
        default: break;
    }
    if (c >= 0x20) return std::string(1, char(c));
    static const char hex[] = "0123456789abcdef";
    return std::string("\\u00") + hex[c >> 4] + hex[c & 15];
}

TEST(JsonEscape, EveryByteAtEveryPlaceOfAWord) {
    for (int c = 0; c < 256; ++c) {
        // The places sit at and around 8, 16 and 32 byte boundaries, plus the last byte (39),
        // where a scan that reads several bytes at once changes blocks.
        for (std::size_t at : {0u, 1u, 6u, 7u, 8u, 9u, 15u, 16u, 17u, 19u, 31u, 32u, 33u, 39u}) {
            SCOPED_TRACE("byte " + std::to_string(c) + " at " + std::to_string(at));
            std::string in(40, 'a');
            in[at] = char(c);
            // Only the one byte changes, so the expected text is the plain prefix, the byte's
            // escape and the plain rest.
            const std::string want = in.substr(0, at) + escapedByte(static_cast<unsigned char>(c)) + in.substr(at + 1);
            EXPECT_EQ(quillon::jsonEscape(in), want);
        }
    }
}

TEST(JsonEscape, RunsOfSpecialsAndPlainText) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"plain text, no escapes at all", "plain text, no escapes at all"},
        {"\"\"\"\"\"\"\"\"\"", "\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\""},
        {"  Row[1]    OpMode=\"REMOVE\" NodeName=\"/t/a\\b\" \n",
         "  Row[1]    OpMode=\\\"REMOVE\\\" NodeName=\\\"/t/a\\\\b\\\" \\n"},
        {"\x01\x1f\x7f\xc3\xa9", "\\u0001\\u001f\x7f\xc3\xa9"},
        {std::string("a\0b", 3), "a\\u0000b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quillon::jsonEscape(c.in), c.want);
    }
}

// More specials than a line usually holds, in runs and alone between plain text.
TEST(JsonEscape, HundredsOfSpecials) {
    std::string in, want;
    for (int i = 0; i < 300; ++i) {
        // The literal is split after "\x01" so that "c" is not read as a further hex digit of that
        // escape; i % 8 cycles through the eight bytes, mixing runs of specials with plain
        // letters.
        const unsigned char c = "ab\"\\\n\x01" "c\t"[i % 8];
        in += char(c);
        want += escapedByte(c);
    }
    EXPECT_EQ(quillon::jsonEscape(in), want);
}

}  // namespace
