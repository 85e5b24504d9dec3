/*
 * Exercises the string helpers. JavaScript literals from to_jsstring are checked by evaluating
 * them in Duktape and reading the result back unit by unit. Further tests cover splitting,
 * trimming, case, and conversions between numbers, booleans or break modes and text. They also
 * check that CKeyOrder follows code-unit order, that UTF-8 conversion is exact around the first
 * non-ASCII character, that secret names are found and masked, and that wildcard patterns match as
 * expected.
 */
#include <duktape.h>
#include <gtest/gtest.h>

#include "host/pattern.h"
#include "host/strings.h"

namespace {

// Evaluates a literal in a real JavaScript engine and returns the string it denotes.
iastring evalInJs(const iastring& literal) {
    // A fresh heap for each call. duk_peval evaluates the source and leaves the result on top of
    // the stack.
    duk_context* ctx = duk_create_heap_default();
    std::string src = quillon::toUtf8(literal);
    duk_push_string(ctx, src.c_str());
    EXPECT_EQ(duk_peval(ctx), 0) << duk_safe_to_string(ctx, -1);
    // Read back as UTF-16 code units through JSON-free access: charCodeAt over the string.
    duk_size_t n = duk_get_length(ctx, -1);
    iastring out;
    for (duk_size_t i = 0; i < n; ++i) {
        duk_get_prop_string(ctx, -1, "charCodeAt");
        // The stack goes from [string, charCodeAt] to [string, charCodeAt, string, i]: the copy
        // becomes `this` for the method call.
        duk_dup(ctx, -2);
        duk_push_uint(ctx, duk_uint_t(i));
        duk_call_method(ctx, 1);
        out += char16_t(duk_get_uint(ctx, -1));
        // Removing the result leaves the string at -1 again for the next index.
        duk_pop(ctx);
    }
    duk_destroy_heap(ctx);
    return out;
}

// Each value goes through to_jsstring and must evaluate to the same code units. The cases include
// quotes, backslashes, controls, U+2028 and U+2029, an embedded NUL, a surrogate pair and
// "</script>".
TEST(ToJsString, LiteralsReadBackExactly) {
    const iastring cases[] = {
        u"",
        u"plain",
        u"quote \" and 'single'",
        u"back\\slash\\",
        u"line\nbreak\r\ntab\t",
        u"control \x01\x1f\x7f end",
        u"non-ASCII: äöü €  \u4e2d\u6587",
        u"line separators \u2028 \u2029",
        iastring(u"embedded\0nul", 12),
        u"surrogate pair \U0001F600",
        u"</script>",
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(c));
        EXPECT_EQ(evalInJs(to_jsstring(c)), c);
    }
}

TEST(Strings, SplitTrimCase) {
    // A run of separators counts as one unless the third argument keeps empty fields.
    EXPECT_EQ(stringSplit(u"a  b c", u" "), (iastringlist{u"a", u"b", u"c"}));
    EXPECT_EQ(stringSplit(u"a,,b", u",", true), (iastringlist{u"a", u"", u"b"}));
    EXPECT_EQ(stringSplit(u"", u" "), iastringlist{});
    EXPECT_EQ(stringTrim(u"  x y \t\n"), u"x y");
    // Only ASCII letters change: "ä" stays as it is.
    EXPECT_EQ(stringToUpper(u"atEnd-ä"), u"ATEND-ä");
    EXPECT_EQ(stringSubstituteAll(u"a.b.c", u".", u"::"), u"a::b::c");
    EXPECT_TRUE(stringIsNumeral(u"007"));
    EXPECT_FALSE(stringIsNumeral(u"-1"));
    EXPECT_FALSE(stringIsNumeral(u""));
    EXPECT_EQ(stringRPad(u"  Row[1]", 12), u"  Row[1]    ");
}

TEST(Strings, Conversions) {
    EXPECT_EQ(long_to_iastring(-42), u"-42");
    // Numbers go back into tables as plain decimal digits, never with an exponent.
    struct {
        double value;
        const char16_t* text;
    } doubles[] = {{0.1, u"0.1"},
                   {1024, u"1024"},
                   {2000000, u"2000000"},
                   {19122820, u"19122820"},
                   {6565.1796875, u"6565.1796875"},
                   {0.0009765625, u"0.0009765625"},
                   {1e-7, u"0.0000001"},
                   {1e21, u"1000000000000000000000"},
                   {-1.5, u"-1.5"},
                   {0, u"0"}};
    for (const auto& d : doubles) {
        SCOPED_TRACE(quillon::toUtf8(d.text));
        EXPECT_EQ(double_to_iastring(d.value), d.text);
    }
    EXPECT_EQ(iastring_to_long(u" 12 "), 12);
    EXPECT_THROW(iastring_to_long(u"12a"), std::invalid_argument);
    // A number too large for the type throws, just as trailing letters do.
    EXPECT_THROW(iastring_to_long(u"99999999999999999999999"), std::invalid_argument);
    struct {
        const char16_t* text;
        int expected;  // 1 true, 0 false, -1 error
    } bools[] = {{u"", 1}, {u"ok", 1}, {u"Yes", 1}, {u"TRUE", 1}, {u"1", 1}, {u"failed", 0},
                 {u"No", 0}, {u"0", 0}, {u"false", 0}, {u"maybe", -1}, {u" yes", -1}};
    for (const auto& b : bools) {
        SCOPED_TRACE(quillon::toUtf8(b.text));
        if (b.expected < 0) EXPECT_THROW(iastring_to_bool(b.text), std::invalid_argument);
        else EXPECT_EQ(iastring_to_bool(b.text), b.expected == 1);
    }
    EXPECT_EQ(iastring_to_eBreakOnError(u" atend "), BREAK_ATEND);
    EXPECT_EQ(iastring_to_eBreakOnError(u"no"), BREAK_NO);
    // Surrounding spaces are trimmed, and any unknown word maps to BREAK_IMMEDIATELY.
    EXPECT_EQ(iastring_to_eBreakOnError(u"whatever"), BREAK_IMMEDIATELY);
}

// Argument maps keep the order of code units: every pair of keys, differing at each place
// of a step of four units or beyond it, high units (surrogates, a kept byte) among them.
TEST(Strings, KeyOrderIsTheOrderOfCodeUnits) {
    const iastring base = u"PROGRAMARGUMENTS";
    // Each position of the base is replaced with one of six units, from ASCII to 0xFFFF. CKeyOrder
    // must agree with iastring's operator< for every pair.
    std::vector<iastring> keys = {u"", u"A", u"PROGRAM", base, base + u"X", u"PROGRAMNAME", u"\u00e9", u"\xdc80", u"\xd83d\xde00"};
    for (std::size_t at = 0; at < base.size(); ++at)
        for (char16_t c : {u'0', u'Z', u'\x7f', u'\xe9', u'\xdc80', u'\xffff'}) {
            iastring k = base;
            k[at] = c;
            keys.push_back(k);
        }
    const CKeyOrder order;
    for (const auto& a : keys)
        for (const auto& b : keys) EXPECT_EQ(order(a, b), a < b) << quillon::toUtf8(a) << " / " << quillon::toUtf8(b);
    args_t map;
    for (const auto& k : keys) map[k] = k;
    EXPECT_EQ(map.find(u"PROGRAMNAME")->second, u"PROGRAMNAME");
    // Lookup is exact: a prefix of a key is not found.
    EXPECT_EQ(map.count(u"PROGRAMNAM"), 0u);
}

// ASCII runs are converted many units at a time: a character that is not ASCII, at any
// place in a short or long text, ends the run exactly there, both ways.
TEST(Strings, Utf8AroundTheFirstCharacterThatIsNotAscii) {
    struct {
        const char16_t* text;
        const char* bytes;
    } specials[] = {{u"\u00e9", "\xc3\xa9"},
                    {u"\u20ac", "\xe2\x82\xac"},
                    {u"\U0001F600", "\xf0\x9f\x98\x80"},
                    {u"\xDCFF", "\xff"},  // a byte that was not UTF-8, kept
                    {u"\x7f", "\x7f"}};
    for (const auto& sp : specials) {
        // Every length from 1 to 40 and every position of the special character within it are
        // tried, in both directions.
        for (std::size_t len = 1; len <= 40; ++len) {
            for (std::size_t at = 0; at < len; ++at) {
                const iastring text = iastring(at, u'a') + sp.text + iastring(len - at - 1, u'b');
                const std::string bytes = std::string(at, 'a') + sp.bytes + std::string(len - at - 1, 'b');
                ASSERT_EQ(quillon::toUtf8(text), bytes) << "at " << at << " of " << len;
                ASSERT_EQ(quillon::fromUtf8(bytes), text) << "at " << at << " of " << len;
            }
        }
    }
}

// Text and its UTF-8 bytes give the same answers.
TEST(Strings, SecretNamesAndSubstitutionOnTextAndBytes) {
    struct {
        const char16_t* name;
        bool secret;
    } names[] = {{u"PASSWORD", true},       {u"db_password", true}, {u"xPassWordy", true},  {u"PPASSWORD", true},
                 {u"SSPASSWORD", true},     {u"\u00e9password", true}, {u"PASSWOR", false}, {u"passsword", false},
                 {u"PASS WORD", false},     {u"", false},           {u"DROWSSAP", false},   {u"pa\u00dfword", false}};
    for (const auto& c : names) {
        SCOPED_TRACE(quillon::toUtf8(c.name));
        EXPECT_EQ(isSecretName(iastring(c.name)), c.secret);
        EXPECT_EQ(isSecretName(std::string_view(quillon::toUtf8(c.name))), c.secret);
    }
    std::string out = "kept";
    // Nothing to replace, or an empty search text, returns false and leaves the string as it was.
    EXPECT_FALSE(stringSubstituteAll(out, "abc", "x", "y"));
    EXPECT_FALSE(stringSubstituteAll(out, "abc", "", "y"));
    EXPECT_EQ(out, "kept");
    // Each "foo" is replaced, and bytes that are not UTF-8, such as 0xFF, stay where they are.
    EXPECT_TRUE(stringSubstituteAll(out, "foo \xc3\xa9" "foo\xff", "foo", "b\xc3\xa4r"));
    EXPECT_EQ(out, "b\xc3\xa4r \xc3\xa9" "b\xc3\xa4r\xff");
    EXPECT_EQ(stringSubstituteAll(u"aXbXc", u"X", u""), u"abc");
    EXPECT_EQ(stringSubstituteAll(u"abc", u"", u"Y"), u"abc");
}

TEST(Strings, MapTextHidesPassword) {
    args_t m{{u"USERNAME", u"bob"}, {u"USERPASSWORD", u"s3cret"}, {u"EMPTY", u""}};
    // Each pair is written as "key=value " in key order. The secret value becomes "*...", and the
    // empty EMPTY entry does not appear.
    EXPECT_EQ(row_to_iastring(m), u"USERNAME=bob USERPASSWORD=*... ");
}

TEST(Pattern, Matching) {
    struct {
        const char16_t* pattern;
        const char16_t* value;
        bool ci;
        bool match;
    } cases[] = {
        {u"abc", u"abc", false, true},   {u"abc", u"abcd", false, false}, {u"a*", u"a", false, true},
        {u"a*c", u"abbbc", false, true}, {u"a*c", u"abbbd", false, false}, {u"a?c", u"abc", false, true},
        {u"a?c", u"ac", false, false},   {u"###", u"123", false, true},    {u"###", u"12a", false, false},
        {u"ABC", u"abc", false, false},  {u"ABC", u"abc", true, true},     {u"\\*", u"*", false, true},
        {u"\\*", u"x", false, false},    {u"*.log", u"install.log", false, true}, {u"", u"", false, true},
        {u"*", u"", false, true},        {u"*a*a*a*a*b", u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.pattern) + u" ~ " + c.value));
        EXPECT_EQ(CIaPattern(c.pattern).match(c.value, c.ci), c.match);
    }
}

}  // namespace
