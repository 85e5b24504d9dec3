// The script host in-process, over a class of this test: how method results that the
// classes write as script literals (record strings, list strings, the kernel-parameter
// program) read back through eval, and how text crosses the engine boundary both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "host/moobjects.h"
#include "host/registry.h"
#include "host/strings.h"
#include "osmod/objectmodel.h"
#include "support/tempdir.h"
#include "tools/quillon/script.h"
#include "tools/quillon/script_text.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

struct ETestFailure {};  // carries nothing, like the table classes' exceptions

namespace {

// Writes results with the object models' own writers.
class CTestLiterals final : public IModBase {
public:
    iastring callMemberFunction(const iastring& name, const args_t& args) override {
        lastArgs = args;
        if (name == u"record") return recordString(CRecordEntries(args.begin(), args.end()));
        if (name == u"list") {
            iastringlist values;
            for (const auto& [k, v] : args) values.push_back(v);
            return listString(values);
        }
        if (name == u"kernel") {
            iastring out = u"function buildObject() {\n  var retval={};\n";
            for (const auto& [k, v] : args) out += u"  retval[" + to_jsstring(k) + u"] = " + to_jsstring(v) + u";\n";
            return out + u"  return retval;\n}\nbuildObject();\n";
        }
        if (name == u"value") return args.count(u"v") ? args.at(u"v") : iastring();
        if (name == u"fail") throw std::invalid_argument("bad value \xc3\xa4");
        if (name == u"failPlain") throw ETestFailure();
        throw std::domain_error("no method " + quillon::toUtf8(name));
    }
    bool existMemberFunction(const iastring&, const args_t&) override { return true; }
    std::vector<const char*> memberFunctionNames() const override {
        return {"fail", "failPlain", "kernel", "list", "record", "value"};
    }
    static inline args_t lastArgs;
};

class CTestFactory final : public CGenericRegableClassFactory {
public:
    CTestFactory() : CGenericRegableClassFactory({u"CTestLiterals", u"test", u"642", u"\n", u"test"}) {}
    IModBase* createInstance() override { return &m_object; }
    void destroyInstance() override {}

private:
    CTestLiterals m_object;
};

class ScriptEngine : public ::testing::Test {
protected:
    void SetUp() override {
        CHostConfig c;
        c.kdbPath = dir / "keydb.sqlite";
        c.logPath = dir / "quillon.log";
        c.quiet = true;
        c.root = dir.path().string();
        c.properties["P"] = "p\xc3\xa4\xf0\x9f\x98\x80";
        CMoObjects::configure(c);
        factory.registerClass();
    }
    void TearDown() override { CMoObjects::shutdown(); }

    // Runs `source` as a script; returns its status, its output in `out`, its errors in `err`.
    int run(const std::string& source, const std::vector<std::string>& args = {}) {
        writeFile(dir / "t.js", source);
        std::FILE* o = std::fopen((dir / "out").c_str(), "w+");
        std::FILE* e = std::fopen((dir / "err").c_str(), "w+");
        int rc = quillon::runScriptFile(dir / "t.js", args, o, e);
        std::fclose(o);
        std::fclose(e);
        out = readFile(dir / "out");
        err = readFile(dir / "err");
        return rc;
    }

    TempDir dir;
    CTestFactory factory;
    std::string out, err;
};

// Texts that stress the literal writer and the boundary: quotes, line ends, the JavaScript
// line separators, NUL, non-ASCII, a surrogate pair and lone surrogates.
const iastring kTexts[] = {
    u"",
    u"plain",
    u"quote \" back\\slash 'single'",
    u"line\nbreak\r\ntab\t",
    u"sep \u2028 \u2029",
    iastring(u"nul\0inside", 10),
    u"\u00e4\u00f6\u00fc \u20ac \u4e2d",
    u"astral \U0001F600 \U00010348",
    iastring(u"lone \xD800 high") + u" and " + iastring(1, char16_t(0xDC00)) + u" low",
};

TEST_F(ScriptEngine, RecordListAndKernelProgramEvalToTheValues) {
    // The script hands each text in as a value, gets it back inside a literal, evaluates the
    // literal and compares code unit by code unit with the value it passed.
    for (const auto& text : kTexts) {
        SCOPED_TRACE(quillon::toUtf8(text));
        args_t args{{u"v", text}};
        std::string v = quillon::toUtf8(to_jsstring(text));  // the same text, as a script literal
        ASSERT_EQ(run("var v = " + v +
                      ";\n"
                      "var r = eval(CTestLiterals.record({v: v, other: 'x', Z: 'z'}));\n"
                      "var l = eval(CTestLiterals.list({v: v, a: 'first'}));\n"
                      "var k = eval(CTestLiterals.kernel({v: v, 'na\"me': 'y'}));\n"
                      "print(r.v === v, r.other, Object.keys(r).join());\n"
                      "print(l.length, l[0], l[1] === v);\n"
                      "print(k.v === v, k['na\"me'], Object.keys(k).length);\n"
                      "print(CTestLiterals.value({v: v}) === v);\n"),
                  0)
            << err;
        EXPECT_EQ(out, "true x Z,other,v\n2 first true\ntrue y 2\ntrue\n");
        EXPECT_EQ(CTestLiterals::lastArgs, args) << "the value reached the class unchanged";
    }
}

TEST_F(ScriptEngine, EmptyResultsEvalToEmptyValues) {
    ASSERT_EQ(run("print(JSON.stringify(eval(CTestLiterals.record())), JSON.stringify(eval(CTestLiterals.list())),\n"
                  "      JSON.stringify(eval(CTestLiterals.kernel())));\n"),
              0)
        << err;
    EXPECT_EQ(out, "{} [] {}\n");
}

TEST_F(ScriptEngine, ArgumentsAreNamedStringsAndValuesGoThroughToString) {
    ASSERT_EQ(run("CTestLiterals.value({n: 7, b: false, o: {toString: function () { return 'o!'; }}, u: undefined, a: [1, 2]});\n"
                  "CTestLiterals.value(null);\n"),
              0)
        << err;
    EXPECT_EQ(CTestLiterals::lastArgs, args_t{});
    ASSERT_EQ(run("CTestLiterals.value({n: 7, b: false, o: {toString: function () { return 'o!'; }}, u: undefined, a: [1, 2]});\n"), 0)
        << err;
    EXPECT_EQ(CTestLiterals::lastArgs,
              (args_t{{u"n", u"7"}, {u"b", u"false"}, {u"o", u"o!"}, {u"u", u"undefined"}, {u"a", u"1,2"}}));
}

TEST_F(ScriptEngine, OutsideTextIsUtf8AndAstralCharactersAreSurrogatePairs) {
    // Source literal, script argument and host property all arrive as UTF-16 in the engine.
    ASSERT_EQ(run("var s = '\xf0\x9f\x98\x80';\n"
                  "print(s.length, s.charCodeAt(0).toString(16), s.charCodeAt(1).toString(16));\n"
                  "print(args[0].length, args[0] === s, property('P').length);\n"
                  "print(s, args[0], property('P'), CTestLiterals.value({v: property('P')}));\n"
                  "print(String.fromCharCode(0xD800) + '|');\n",
                  {"\xf0\x9f\x98\x80"}),
              0)
        << err;
    EXPECT_EQ(out,
              "2 d83d de00\n"
              "2 true 4\n"
              "\xf0\x9f\x98\x80 \xf0\x9f\x98\x80 p\xc3\xa4\xf0\x9f\x98\x80 p\xc3\xa4\xf0\x9f\x98\x80\n"
              "\xef\xbf\xbd|\n");  // a lone surrogate has no UTF-8 form
}

TEST_F(ScriptEngine, ExceptionsBecomeCatchableErrorsNamedForTheirClass) {
    ASSERT_EQ(run("function name(f) { try { f(); return 'none'; } catch (e) {\n"
                  "  return (e instanceof Error) + ' ' + e.name + ': ' + e.message; } }\n"
                  "print(name(function () { CTestLiterals.fail(); }));\n"
                  "print(name(function () { CTestLiterals.failPlain(); }));\n"
                  "print(name(function () { CTestLiterals.unknownName({}); }));\n"
                  "print(name(function () { CTestLiterals.value('not an object'); }));\n"),
              0)
        << err;
    EXPECT_EQ(out,
              "true std::invalid_argument: bad value \xc3\xa4\n"
              "true ETestFailure: the step failed\n"
              "true std::domain_error: no method unknownName\n"
              "true TypeError: a method takes one object of named arguments, e.g. {name: \"value\"}\n");
}

TEST_F(ScriptEngine, UncaughtErrorReportsItsStackAndFails) {
    EXPECT_EQ(run("function f() {\n  CTestLiterals.fail();\n}\nf();\n"), 1);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("std::invalid_argument: bad value"), std::string::npos) << err;
    EXPECT_NE(err.find("t.js:2"), std::string::npos) << err;
    EXPECT_NE(err.find("t.js:4"), std::string::npos) << err;
}

TEST_F(ScriptEngine, ExitEndsTheScriptEvenInsideCatch) {
    EXPECT_EQ(run("print('a');\ntry { exit(4); } catch (e) { print('caught'); }\nprint('b');\n"), 4);
    EXPECT_EQ(out, "a\n");
    // A finally block that returns swallows the marker; the requested status still holds.
    EXPECT_EQ(run("function f() { try { exit(5); } finally { return 1; } }\nf();\nvar x = 1;\n"), 5);
    EXPECT_EQ(run("exit();\n"), 0);
    EXPECT_EQ(run("exit(256);\n"), 1);
    EXPECT_NE(err.find("RangeError"), std::string::npos) << err;
}

TEST(ScriptText, EngineTextRoundTrips) {
    for (const auto& text : kTexts) {
        SCOPED_TRACE(quillon::toUtf8(text));
        EXPECT_EQ(quillon::script::fromCesu8(quillon::script::toCesu8(text)), text);
    }
    // A pair is two 3-byte sequences for the engine; 4-byte UTF-8 read back is split into one.
    EXPECT_EQ(quillon::script::toCesu8(u"\U0001F600"), "\xed\xa0\xbd\xed\xb8\x80");
    EXPECT_EQ(quillon::script::fromCesu8("\xf0\x9f\x98\x80"), u"\U0001F600");
    // Malformed bytes become U+FFFD, one each, and decoding goes on.
    EXPECT_EQ(quillon::script::fromCesu8("a\x80z\xe2\x82"), u"a\uFFFDz\uFFFD\uFFFD");
}

}  // namespace
