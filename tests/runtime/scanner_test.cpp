// The scanner: line tokens with the quoted token set, text checks, bytes kept as they are.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/scanner.h"
#include "support/tempdir.h"

namespace {

using quillon::fromUtf8;
using quillon::toUtf8;
using testing_support::TempDir;
using testing_support::writeFile;

// Pulls tokens until the scanner returns a csERROR token, which marks the end of input here, and
// gives their values as UTF-8.
std::vector<std::string> tokens(CIaIntellyScanner& s) {
    std::vector<std::string> out;
    for (CIaToken t = s.getToken(); t.tokenSetID() != CIaTokenSetIDs::csERROR; t = s.getToken()) out.push_back(toUtf8(t.value()));
    return out;
}

// Scans `text` with a single quoted token set made from begin, end and escape markers. `ci`
// compares the markers without case.
std::vector<std::string> scan(const iastring& text, const iastring& begin, const iastring& end, const iastring& escape,
                              bool ci = false) {
    CIaIntellyScanner s;
    s.addTokenSet(getIaTokenSet_Quoted(begin, end, escape, CIaTokenSetIDs::csTOKEN, ci));
    s.scanFromString(text);
    return tokens(s);
}

using Lines = std::vector<std::string>;

TEST(Scanner, LinesWithTheirEnds) {
    // Line tokens keep their own ending, "\n" or "\r\n". A last line without an ending is still a
    // token, and empty text gives no tokens.
    EXPECT_EQ(scan(u"a\nb\r\n\nlast", u"%BOL%", u"%EOL%", u""), (Lines{"a\n", "b\r\n", "\n", "last"}));
    EXPECT_EQ(scan(u"a\n", u"%BOL%", u"\n", u""), (Lines{"a\n"}));
    EXPECT_EQ(scan(u"", u"%BOL%", u"\n", u""), Lines{});
}

TEST(Scanner, EscapedEndsContinueTheToken) {
    // A backslash before the line end joins the next line into the same token.
    EXPECT_EQ(scan(u"one \\\ntwo\nthree\n", u"%BOL%", u"\n", u"\\"), (Lines{"one \\\ntwo\n", "three\n"}));
    // An escaped escape does not protect the end.
    EXPECT_EQ(scan(u"a\\\\\nb\n", u"%BOL%", u"\n", u"\\"), (Lines{"a\\\\\n", "b\n"}));
}

TEST(Scanner, LiteralQuotesCutRecordsAndSkipWhatLiesBetween) {
    // Text between tokens is skipped, and "<d", which is never closed, runs to the end of the
    // text.
    EXPECT_EQ(scan(u"x <a> y <b\nc> <d", u"<", u">", u""), (Lines{"<a>", "<b\nc>", "<d"}));
    EXPECT_EQ(scan(u"BEGIN 1 end BEGIN 2 END", u"begin", u"end", u"", true), (Lines{"BEGIN 1 end", "BEGIN 2 END"}));
    EXPECT_EQ(scan(u"BEGIN 1 end", u"begin", u"end", u"", false), Lines{});
    // An empty end runs to the next begin.
    EXPECT_EQ(scan(u"[a]\nk=1\n[b]\nk=2\n", u"[", u"", u""), (Lines{"[a]\nk=1\n", "[b]\nk=2\n"}));
}

// What lies outside the tokens is counted, so that a caller can say what it leaves out.
TEST(Scanner, SkippedBytesAreCounted) {
    struct {
        const char16_t *text, *begin, *end;
        std::size_t skipped;
    } cases[] = {{u"a\nb\r\n\nlast", u"%BOL%", u"%EOL%", 0}, {u"x <a> y <b\nc> <d", u"<", u">", 6},
                 {u"keep=1\nimportant=2\n", u"{", u"}", 19}, {u"head\n{a=1}\ntail {b=2} more", u"{", u"}", 16}};
    for (const auto& c : cases) {
        CIaIntellyScanner s;
        s.addTokenSet(getIaTokenSet_Quoted(c.begin, c.end, u"", CIaTokenSetIDs::csTOKEN));
        s.scanFromString(c.text);
        tokens(s);
        EXPECT_EQ(s.skippedBytes(), c.skipped) << toUtf8(c.text);
    }
}

TEST(Scanner, WithoutTokenSetsTheWholeTextIsOneToken) {
    CIaIntellyScanner s;
    s.scanFromString(u"a\nb");
    EXPECT_EQ(tokens(s), (Lines{"a\nb"}));
    EXPECT_EQ(s.tokensAsString(), u"a\nb");
}

// Each test gets its own temporary directory. `lines` adds the line token set, optionally with an
// escape.
class ScannerFile : public ::testing::Test {
protected:
    TempDir dir;
    static void lines(CIaIntellyScanner& s, const iastring& escape = u"") {
        s.addTokenSet(getIaTokenSet_Quoted(u"%BOL%", u"%EOL%", escape, CIaTokenSetIDs::csTOKEN));
    }
};

TEST_F(ScannerFile, MissingAndUnreadableFilesRaiseTheOsText) {
    CIaIntellyScanner s;
    lines(s);
    try {
        s.scanFromFile(fromUtf8(dir / "missing"), false);
        FAIL() << "no exception";
    } catch (const ESyException& e) {
        // The message carries the OS error text right after the file name.
        EXPECT_NE(std::string(e.what()).find("missing): No such file or directory"), std::string::npos) << e.what();
    }
    EXPECT_THROW(s.scanFromFile(fromUtf8(dir.path().string()), false), ESyException);  // a directory
}

TEST_F(ScannerFile, TextScansRefuseNulBytesAndOverlongLinesNamingTheLine) {
    // The explicit length of 20 keeps the embedded NUL: 3 + 9 + 8 bytes, with the NUL in the third
    // line.
    writeFile(dir / "bin", std::string("ok\nstill ok\nbin\0ary\n", 20));
    CIaIntellyScanner s;
    lines(s);
    try {
        s.scanFromFile(fromUtf8(dir / "bin"), false);
        FAIL() << "no exception";
    } catch (const EIaScanner& e) {
        EXPECT_NE(std::string(e.what()).find("NUL byte in line 3"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(s.scanFromFile(fromUtf8(dir / "bin"), true));  // binary scans take anything

    writeFile(dir / "long", "short\n" + std::string(CIaIntellyScanner::kMaxTextToken + 1, 'x') + "\n");
    s.scanFromFile(fromUtf8(dir / "long"), false);
    EXPECT_EQ(toUtf8(s.getToken().value()), "short\n");
    try {
        s.getToken();
        FAIL() << "no exception";
    } catch (const EIaScanner& e) {
        EXPECT_NE(std::string(e.what()).find("line 2 is longer than"), std::string::npos) << e.what();
    }
}

TEST_F(ScannerFile, BytesThatAreNotUtf8ComeBackUnchanged) {
    // The content mixes valid UTF-8, a Latin-1 byte, bytes that are never UTF-8, an encoded
    // surrogate and a final emoji without a line end, which makes four lines.
    const std::string content = "caf\xc3\xa9\nlatin1 caf\xe9\r\n\xff\xfe\x80 \xed\xa0\x80 surrogate\n\xf0\x9f\x98\x80";
    writeFile(dir / "mixed", content);
    CIaIntellyScanner s;
    lines(s);
    s.scanFromFile(fromUtf8(dir / "mixed"), false);
    std::string back;
    std::size_t n = 0;
    for (CIaToken t = s.getToken(); t.tokenSetID() != CIaTokenSetIDs::csERROR; t = s.getToken(), ++n) {
        EXPECT_EQ(s.tokenLine(), n + 1);
        back += toUtf8(t.value());
    }
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(back, content);
    EXPECT_EQ(toUtf8(s.tokensAsString()), content);
}

TEST_F(ScannerFile, LargeFilesAreReadPieceByPieceWithTokensAcrossThePieces) {
    // Lines of every length around the pieces' size, some continued by an escaped line end.
    std::string content;
    std::vector<std::string> expected;
    // Builds more than 5 MiB of lines whose lengths vary with i * 7919 % 70000. Every fifth line
    // ends in an escaped line end, so its token spans two lines.
    for (int i = 0; content.size() < 5u << 20; ++i) {
        std::string line = "line " + std::to_string(i) + " " + std::string(std::size_t(i * 7919 % 70000), 'x');
        if (i % 5 == 0) line += "\\\ncontinued";
        line += "\n";
        content += line;
        expected.push_back(line);
    }
    content += "last";
    expected.push_back("last");
    writeFile(dir / "big", content);
    CIaIntellyScanner s;
    lines(s, u"\\");
    s.scanFromFile(fromUtf8(dir / "big"), false);
    std::vector<std::string> got;
    CIaToken t;
    std::size_t line = 1;
    while (s.nextToken(t)) {
        ASSERT_EQ(s.tokenLine(), line);
        got.push_back(toUtf8(t.value()));
        // The next token starts after every newline this one holds.
        line += std::size_t(std::count(got.back().begin(), got.back().end(), '\n'));
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(toUtf8(s.tokensAsString()), content) << "the whole text, though the scan kept only pieces";

    // Records that end in the middle of a line: the next one must begin at a line start.
    writeFile(dir / "records", std::string(CIaIntellyScanner::kMaxTextToken - 3, 'a') + "x;y;\nz;\n");
    CIaIntellyScanner r;
    r.addTokenSet(getIaTokenSet_Quoted(u"%BOL%", u";", u"", CIaTokenSetIDs::csTOKEN));
    r.scanFromFile(fromUtf8(dir / "records"), true);
    EXPECT_EQ(r.getToken().value().size(), CIaIntellyScanner::kMaxTextToken - 1);
    EXPECT_EQ(toUtf8(r.getToken().value()), "z;");
}

TEST(Utf8Boundary, InvalidBytesRoundTripAndValidTextIsUnchanged) {
    const std::string cases[] = {
        "plain ascii",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "\xe9t\xe9",               // Latin-1
        "\xc0\xaf overlong",       // overlong '/'
        "\xed\xa0\x80 encoded surrogate",
        "\xf4\x90\x80\x80 above U+10FFFF",
        "cut \xe2\x82",            // a sequence the text ends inside
        "\x80\x80\xff",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(toUtf8(fromUtf8(c)), c);
    }
    EXPECT_EQ(fromUtf8("caf\xc3\xa9"), u"caf\u00e9");
    // The byte 0xE9, which is not UTF-8 here, becomes the code unit 0xDCE9.
    EXPECT_EQ(fromUtf8("caf\xe9"), u"caf\xdce9");  // the escape is the byte's own surrogate
    // A lone surrogate that stands for no byte still has no UTF-8 form.
    EXPECT_EQ(toUtf8(iastring(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
