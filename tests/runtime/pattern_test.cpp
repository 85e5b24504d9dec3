// Line patterns: placeholders, file control constants, whole-line matching and bindings.
#include <gtest/gtest.h>

#include "host/pattern.h"
#include "host/strings.h"

namespace {

using quillon::toUtf8;

// "name=piece" for every placeholder of the last match, in element order; `bytes`: of the
// last byte match.
std::string bindings(const CIaPattern& p, bool bytes = false) {
    std::string out;
    for (std::size_t e = 0; e < p.patternElements().size(); ++e)
        if (p.patternElements()[e].tokenSetID() == CIaTokenSetIDs::csPLACEHOLDER)
            out += toUtf8(p.patternElements()[e].value()) + "=" +
                   (bytes ? std::string(p.bytePieces()[e]) : toUtf8(p.stringTokens()[e])) + "|";
    return out;
}

TEST(LinePattern, UnclosedPlaceholdersAreRejectedWithTheirPlace) {
    const char16_t* bad[] = {u"%BOL%:Key", u":Key :Value:", u"a:b c", u"Time 12:30"};
    for (const char16_t* p : bad) {
        SCOPED_TRACE(toUtf8(p));
        try {
            CIaPattern pattern(p, CIaPattern::LINES);
            FAIL() << "accepted";
        } catch (const EIaPatternSyntax& e) {
            EXPECT_NE(std::string(e.what()).find("unclosed placeholder"), std::string::npos) << e.what();
        }
    }
    // A colon that opens no name is literal, and \: always is.
    EXPECT_NO_THROW(CIaPattern(u"Port: :Value:", CIaPattern::LINES));
    EXPECT_NO_THROW(CIaPattern(u"host\\:port", CIaPattern::LINES));
    EXPECT_NO_THROW(CIaPattern(u"a:b c", CIaPattern::WILDCARDS));  // value checks know no placeholders
}

TEST(LinePattern, ElementsNamePlaceholdersLiteralsAndControlConstants) {
    CIaPattern p(u"%BOL%:Key: = :Value:%EOL%", CIaPattern::LINES);
    std::vector<std::pair<int, iastring>> got;
    for (auto it = p.patternElements_begin(); it != p.patternElements_end(); ++it) got.emplace_back(it->tokenSetID(), it->value());
    const std::vector<std::pair<int, iastring>> want{{CIaTokenSetIDs::csFILECONTROLCONSTANT, u"%BOL%"},
                                                     {CIaTokenSetIDs::csPLACEHOLDER, u":Key:"},
                                                     {CIaTokenSetIDs::csTOKEN, u" = "},
                                                     {CIaTokenSetIDs::csPLACEHOLDER, u":Value:"},
                                                     {CIaTokenSetIDs::csFILECONTROLCONSTANT, u"\n"}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(p.placeholders(), (iastringlist{u":Key:", u":Value:"}));
    EXPECT_EQ(p.asString(), u"%BOL%:Key: = :Value:%EOL%");
}

TEST(LinePattern, MatchesWholeLinesAndBindsTheShortestLeadingPieces) {
    struct {
        const char16_t* pattern;
        const char16_t* line;
        bool ci;
        const char* expected;  // bindings, or nullptr for no match
    } cases[] = {
        {u"%BOL%:Key: :Value:\n", u"PermitRootLogin yes\n", false, ":Key:=PermitRootLogin|:Value:=yes|"},
        {u"%BOL%:Key: :Value:\n", u"Subsystem sftp /usr/lib/sftp\n", false, ":Key:=Subsystem|:Value:=sftp /usr/lib/sftp|"},
        {u"%BOL%:Key: :Value:\n", u"last line", false, ":Key:=last|:Value:=line|"},  // no line end at the end
        {u"%BOL%:Key: :Value:\n", u"Port 22\r\n", false, ":Key:=Port|:Value:=22\r|"},  // CR kept in the value
        {u"%BOL%:Key: :Value:\n", u"single\n", false, nullptr},
        {u"%BOL%:Key:=:Value:\n", u"a=b=c\n", false, ":Key:=a|:Value:=b=c|"},
        {u"%BOL%:Key:=:Value:\n", u"a = b\n", false, ":Key:=a |:Value:= b|"},
        {u"%BOL%[:Section:]\n", u"[main]\n", false, ":Section:=main|"},
        {u"%BOL%[:Section:]\n", u"[main] x\n", false, nullptr},
        {u"%BOL%#:Comment:\n", u"# note\n", false, ":Comment:= note|"},  // # is literal in line patterns
        {u"%BOL%#:Comment:\n", u"x # note\n", false, nullptr},
        {u"%BOL%PORT :P:\n", u"port 80\n", false, nullptr},
        {u"%BOL%PORT :P:\n", u"port 80\n", true, ":P:=80|"},
        {u"%BOL%:Line:\n", u"\n", false, ":Line:=|"},
        {u"%BOL%:Line:\n", u"", false, ":Line:=|"},
        {u"%BOL%:A::B:\n", u"xy\n", false, ":A:=|:B:=xy|"},
        {u"%BOL%:Line:\n", u"one\\\ntwo\n", false, ":Line:=one\\\ntwo|"},  // an escaped line end stays inside
        {u"%BOL%\\::Rest:\n", u":x\n", false, ":Rest:=x|"},
        {u"%BOL%:Name:\t:Port:/:Proto:\t:Rest:\n", u"ssh\t22/tcp\t# SSH\n", false, ":Name:=ssh|:Port:=22|:Proto:=tcp|:Rest:=# SSH|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(iastring(c.pattern) + u" ~ " + c.line));
        CIaPattern p(c.pattern, CIaPattern::LINES);
        bool matched = p.match(c.line, c.ci);
        ASSERT_EQ(matched, c.expected != nullptr);
        if (matched) {
            EXPECT_EQ(bindings(p), c.expected);
        }
        // The same line as its bytes: the same answer, the same pieces.
        const std::string bytes = toUtf8(c.line);
        ASSERT_EQ(p.matchBytes(bytes, c.ci), matched);
        if (matched) {
            EXPECT_EQ(bindings(p, true), c.expected);
        }
    }
}

// Bytes and text agree where UTF-8 is multi-byte or not UTF-8 at all, and a pattern whose
// literal has no UTF-8 form still matches as the text would.
TEST(LinePattern, BytesMatchAsTheTextDoes) {
    struct {
        const char16_t* pattern;
        const char* line;
        bool ci;
    } cases[] = {
        {u"%BOL%:Key:=\u00e9:Value:\n", "cl\xc3\xa9=\xc3\xa9t\xc3\xa9\n", false},
        {u"%BOL%:Key:=\u00e9:Value:\n", "k=\xc3x\n", false},             // a stray lead byte is no \u00e9
        {u"%BOL%:Key: :Value:\n", "\xff\xfe key \xe2\x82\n", false},     // invalid bytes kept in the pieces
        {u"%BOL%:A:\U0001F600:B:\n", "x\xf0\x9f\x98\x80y\n", false},
        {u"%BOL%:A:\xdc82:B:\n", "a\xe2\x82\xac" "b\n", false},             // an escaped byte is not inside the euro sign
        {u"%BOL%:A:\xdc82:B:\n", "a\x82" "b\n", false},
        {u"%BOL%NAME=:V:\n", "name=\xc3\x84\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CIaPattern p(c.pattern, CIaPattern::LINES);
        const bool matched = p.match(quillon::fromUtf8(c.line), c.ci);
        const std::string text = matched ? bindings(p) : "";
        ASSERT_EQ(p.matchBytes(c.line, c.ci), matched);
        if (matched) {
            EXPECT_EQ(bindings(p, true), text);
        }
    }
    // "?" takes one character, however many bytes it has.
    CIaPattern q(u"a?c");
    EXPECT_TRUE(q.matchBytes("a\xc3\xa9" "c"));
    EXPECT_TRUE(q.matchBytes("a\xff" "c"));
    EXPECT_FALSE(q.matchBytes("a\xc3\xa9\xc3\xa9" "c"));
}

TEST(LinePattern, PiecesGiveTheLineBackElementByElement) {
    CIaPattern p(u"%BOL%:Key: = :Value:\n", CIaPattern::LINES);
    ASSERT_TRUE(p.match(u"name = \u00e9t\u00e9 \U0001F600\n"));
    iastring joined;
    for (auto it = p.stringTokens_begin(); it != p.stringTokens_end(); ++it) joined += *it;
    EXPECT_EQ(joined, u"name = \u00e9t\u00e9 \U0001F600\n");
    // A failed match leaves the pieces of the last successful one.
    EXPECT_FALSE(p.match(u"nothing here\n"));
    EXPECT_EQ(p.stringTokens()[1], u"name");
}

TEST(LinePattern, LongLinesAreMatchedWithoutBacktrackingBlowUp) {
    // Every '=' is a candidate end of :Key:, and there is no ';' at all: the matcher must
    // give up in time linear in practice, not try all splits.
    CIaPattern p(u"%BOL%:Key:=:Value:;\n", CIaPattern::LINES);
    EXPECT_FALSE(p.match(iastring(200000, u'=') + u"\n"));
    CIaPattern q(u"%BOL%:Key:=:Value:\n", CIaPattern::LINES);
    EXPECT_TRUE(q.match(iastring(200000, u'=') + u"\n"));
}

// "?" is one character, a pair of surrogates too; ignoring case holds beyond ASCII, for text
// and for bytes alike.
TEST(WildcardPattern, CharactersAreCharactersAndCaseIsIgnoredBeyondAscii) {
    struct {
        const char16_t *pattern, *value;
        bool ci, matches;
    } cases[] = {
        {u"a?c", u"a\U0001F600c", false, true}, {u"??", u"\U0001F600", false, false}, {u"?", u"\U0001F600", false, true},
        {u"\u00c4BC", u"\u00e4bc", true, true}, {u"\u00c9*", u"\u00e9t\u00e9", true, true}, {u"\u00c4BC", u"\u00e4bc", false, false},
        {u"A*", u"abc", true, true},         {u"\u00c4", u"\u00c3", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(iastring(c.pattern) + u" " + c.value));
        EXPECT_EQ(CIaPattern(c.pattern).match(c.value, c.ci), c.matches);
        CIaPattern bytes(c.pattern);
        EXPECT_EQ(bytes.matchBytes(toUtf8(c.value), c.ci), c.matches);
    }
}

TEST(WildcardPattern, PlaceholderSyntaxLeavesValueChecksAlone) {
    const CIaPattern p(u"C:\\\\*");  // \\ is a backslash
    EXPECT_TRUE(p.match(u"C:\\Program Files"));
    EXPECT_FALSE(p.match(u"D:\\x"));
}

}  // namespace
