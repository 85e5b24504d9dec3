/*
 * Exercises the module frame that the KESTRUM_CONNECT lists set up: dispatch by exact name over a
 * table sorted by bytes, the MODULE_DISABLE and MODULE_ENABLE switches, the argument getters and
 * typed parameters, trace scopes that put the log book's names back, refusal in a preview, the
 * call wrappers, and the class registry. CIaFake and CIaTyped are declared from X-macro method
 * lists, and their _impl bodies return text that shows what the frame passed in. FrameTest gives
 * each test a fresh CIaFake. fakeLog destroys that object before reading the log and then makes a
 * new one, so a log book reference taken earlier must not be used after it. The traced and preview
 * variants set their flag before the base SetUp runs.
 */
#include <cerrno>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;

// Each X entry names a method and how it takes its input. ARGS passes the raw argument map. PARAMS
// lists (type, name) pairs read from the map by name. The _CHANGE forms mark methods that the
// preview test expects to be refused. The entries are listed unsorted, while the dispatch test
// expects them sorted.
#define CFAKE_METHODS(X)                                                              \
    X(zeta, ARGS) X(alpha, ARGS) X(Beta, ARGS) X(callAndWait, ARGS) X(boom, ARGS)         \
    X(typed, PARAMS, (handle, index), (str, name), (long, delta), (bool, flag), (opt, glob)) \
    X(none, PARAMS) X(change, ARGS_CHANGE) X(changeTyped, PARAMS_CHANGE, (str, name))
KESTRUM_CONNECT(CIaFake, u"iaxxcfake", CFAKE_METHODS)

class CIaFake : public CIaFakeConnect, public CModuleInterfaceHelper<CIaFake> {
public:
    iastring zeta_impl(const args_t&) override { return u"z"; }
    // Returns the number of arguments passed, so two unknown keys give "a2".
    iastring alpha_impl(const args_t& a) override { return u"a" + long_to_iastring(long(a.size())); }
    iastring Beta_impl(const args_t&) override { return u"B"; }
    // Answers "" when the switches turn the class off, which is what the switch test checks for.
    iastring callAndWait_impl(const args_t&) override { return enabled() ? u"ran" : u""; }
    // Changes the log book's class name and parameters, then throws. The tests then check that
    // both are put back and that the end trace line is still written.
    iastring boom_impl(const args_t&) override {
        logBook().setClassName(u"changed inside");
        logBook().addParameter(u"inner");
        throw std::runtime_error("boom");
    }
    // Every typed parameter back as text, to see what the wrapper read.
    iastring typed_impl(std::size_t index, const iastring& name, long long delta, bool flag,
                        const std::optional<iastring>& glob) override {
        // The last field is the log book's function name while the method runs, which the test
        // expects to be the full signature.
        return long_to_iastring((long long)index) + u"|" + name + u"|" + long_to_iastring(delta) + u"|" +
               (flag ? u"true" : u"false") + u"|" + glob.value_or(u"<none>") + u"|" + logBook().getFunctionName();
    }
    iastring none_impl() override { return u"none"; }
    iastring change_impl(const args_t&) override { return u"changed"; }
    iastring changeTyped_impl(const iastring& name) override { return u"changed " + name; }
    using CModuleInterfaceHelperBase::executeModuleCall;
    using CModuleInterfaceHelperBase::executeModuleCallNoBreak;
};

// Typed parameters: a list gathered from prefixed names, and a secret that hides the result.
#define CTYPED_METHODS(X) X(gather, PARAMS, (list, groups), (str, name)) X(logon, PARAMS, (str, name), (opt, inputPassword))
KESTRUM_CONNECT(CIaTyped, u"iaxxctyped", CTYPED_METHODS)

class CIaTyped : public CIaTypedConnect {
public:
    // With no groups arguments, the list is empty and joins to "", so an empty call answers ":".
    iastring gather_impl(const iastringlist& groups, const iastring& name) override { return name + u":" + stringJoin(groups, u","); }
    iastring logon_impl(const iastring& name, const std::optional<iastring>& inputPassword) override {
        return name + u"/" + inputPassword.value_or(u"none");
    }
};

class FrameTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        fake = std::make_unique<CIaFake>();
    }
    void TearDown() override {
        fake.reset();
        ModuleTest::TearDown();
    }
    // The fake is destroyed before the log lines are read, so the lines include what the old
    // object logged. A new fake then takes its place, which resets its log book state.
    std::vector<std::string> fakeLog() {
        fake.reset();
        auto lines = logLines();
        fake = std::make_unique<CIaFake>();
        return lines;
    }
    std::unique_ptr<CIaFake> fake;
};

// The table is sorted by byte value, so "Beta" (0x42) comes before "alpha" (0x61). Names must
// match exactly, case included.
TEST_F(FrameTest, DispatchTableSortedBytewiseAndExact) {
    std::vector<std::string> names;
    for (const char* n : fake->memberFunctionNames()) names.push_back(n);
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "boom", "callAndWait", "change", "changeTyped", "none", "typed",
                                               "zeta"}));
    // Unknown arguments are passed through untouched, and alpha counts both of them.
    EXPECT_EQ(fake->callMemberFunction(u"alpha", {{u"unknown", u"ignored"}, {u"x", u""}}), u"a2");
    EXPECT_TRUE(fake->existMemberFunction(u"callAndWait", {}));
    EXPECT_FALSE(fake->existMemberFunction(u"callandwait", {}));
    EXPECT_FALSE(fake->existMemberFunction(u"beta", {}));
}

// A name differing only in case is unknown. The error text names the method and the class, and the
// same pair is logged as modlib.noSuchModuleFunction with kind 103.
TEST_F(FrameTest, UnknownMethodLogsAndThrowsDomainError) {
    try {
        fake->callMemberFunction(u"callandwait", {});
        FAIL() << "no exception";
    } catch (const std::domain_error& e) {
        EXPECT_NE(std::string(e.what()).find("callandwait"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("CIaFake"), std::string::npos) << e.what();
    }
    bool logged = false;
    for (const auto& l : fakeLog())
        logged |= has(l, R"("kind":103,"id":"modlib.noSuchModuleFunction","params":["callandwait","CIaFake"])");
    EXPECT_TRUE(logged);
}

// The environment is read at each call, and a variable's value is ignored:
// MODULE_DISABLE_CIaFake=0 still disables. MODULE_ENABLE_ for this class overrides
// MODULE_DISABLE_ALL. Switches for another class have no effect.
TEST_F(FrameTest, SwitchesAreReadOnEveryCallAndOnlyTheirExistenceCounts) {
    struct {
        std::vector<const char*> set;
        bool runs;
    } cases[] = {
        {{}, true},
        {{"MODULE_DISABLE_CIaFake=0"}, false},
        {{"MODULE_DISABLE_ALL="}, false},
        {{"MODULE_DISABLE_ALL=", "MODULE_ENABLE_CIaFake="}, true},
        {{"MODULE_DISABLE_ALL=", "MODULE_ENABLE_CIaOsExecutes="}, false},
        {{"MODULE_DISABLE_CIaOsExecutes="}, true},
    };
    const char* all[] = {"MODULE_DISABLE_CIaFake", "MODULE_DISABLE_ALL", "MODULE_ENABLE_CIaFake", "MODULE_ENABLE_CIaOsExecutes",
                         "MODULE_DISABLE_CIaOsExecutes"};
    for (const auto& c : cases) {
        // Clears every switch before a case, so one case's variables do not carry into the next.
        for (const char* v : all) unsetenv(v);
        std::string trace;
        for (const char* s : c.set) {
            std::string kv = s;
            trace += kv + " ";
            // Splits at the first '=', so "MODULE_DISABLE_ALL=" sets an empty value, which still
            // counts as set.
            setenv(kv.substr(0, kv.find('=')).c_str(), kv.substr(kv.find('=') + 1).c_str(), 1);
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(fake->callMemberFunction(u"callAndWait", {}), c.runs ? u"ran" : u"");
    }
    // Leaves the environment clean for the tests that run after this one.
    for (const char* v : all) unsetenv(v);
}

TEST_F(FrameTest, ArgumentGetters) {
    unsigned long n = 99;
    // A missing argument returns false and leaves the output at 99.
    EXPECT_FALSE(fake->getOptionalULongArgument({}, u"N", n, u"ctx"));
    EXPECT_EQ(n, 99u);
    // Leading zeros are accepted: "007" reads as 7.
    EXPECT_TRUE(fake->getOptionalULongArgument({{u"N", u"007"}}, u"N", n, u"ctx"));
    EXPECT_EQ(n, 7u);
    // A sign, a trailing letter, an empty text and a 23-digit value past the range of unsigned
    // long all throw.
    for (const char16_t* bad : {u"-1", u"12a", u"", u"99999999999999999999999"}) {
        SCOPED_TRACE(quillon::toUtf8(bad));
        EXPECT_THROW(fake->getOptionalULongArgument({{u"N", bad}}, u"N", n, u"ctx"), EBadModuleArgumentType);
    }
    std::vector<unsigned long> list;
    // The list splits on runs of spaces, so the double space yields no empty entry.
    EXPECT_TRUE(fake->getOptionalULongListArgument({{u"L", u"1 2  30"}}, u"L", list, u"ctx"));
    EXPECT_EQ(list, (std::vector<unsigned long>{1, 2, 30}));
    EXPECT_THROW(fake->getOptionalULongListArgument({{u"L", u"1 x"}}, u"L", list, u"ctx"), EBadModuleArgumentType);

    bool b = false;
    // An empty value and each of these texts read as true; "failed" reads as false.
    for (const char16_t* t : {u"", u"ok", u"Yes", u"TRUE", u"1"}) {
        b = false;
        EXPECT_TRUE(fake->getOptionalBoolArgument({{u"B", t}}, u"B", b, u"ctx"));
        EXPECT_TRUE(b) << quillon::toUtf8(t);
    }
    EXPECT_TRUE(fake->getOptionalBoolArgument({{u"B", u"failed"}}, u"B", b, u"ctx"));
    EXPECT_FALSE(b);
    // Any other text throws. The log check below expects two entries: the general badArgumentType
    // and the specific boolRequired, both carrying name, value and context.
    EXPECT_THROW(fake->getOptionalBoolArgument({{u"B", u"maybe"}}, u"B", b, u"ctx"), EBadModuleArgumentType);

    iastringlist words;
    EXPECT_TRUE(fake->getOptionalStringListArgument({{u"W", u"a b"}}, u"W", words));
    EXPECT_EQ(words, (iastringlist{u"a", u"b"}));

    auto lines = fakeLog();
    int bad = 0, specific = 0;
    for (const auto& l : lines) {
        if (has(l, R"("id":"utlmod.badArgumentType","params":["B","maybe","ctx"])")) ++bad;
        if (has(l, R"("id":"utlmod.boolRequired","params":["B","maybe","ctx"])")) ++specific;
    }
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(specific, 1);
}

TEST_F(FrameTest, TypedParametersAreReadByNameAndBadOnesReported) {
    const iastring sig = u"iastring CIaFake::typed(handle index, str name, long delta, bool flag, opt glob)";
    EXPECT_EQ(fake->callMemberFunction(u"typed", {{u"flag", u"no"}, {u"delta", u"-7"}, {u"index", u"3"}, {u"other", u"x"}}),
              u"3|" u"|-7|false|<none>|" + sig);
    EXPECT_EQ(fake->callMemberFunction(u"typed", {{u"index", u"0"}, {u"delta", u"0"}, {u"name", u"n"}, {u"glob", u""}}),
              u"0|n|0|true||" + sig);
    EXPECT_EQ(fake->callMemberFunction(u"none", {{u"ignored", u"x"}}), u"none");
    struct {
        args_t args;
        const char* specific;
    } bad[] = {
        {{{u"delta", u"1"}}, "argumentRequired"},                         // no index
        {{{u"index", u"x1"}, {u"delta", u"1"}}, "numberRequired"},        // not a number
        {{{u"index", u"1"}, {u"delta", u"1"}, {u"flag", u"maybe"}}, "boolRequired"},
    };
    // Each bad argument throws EBadModuleArgumentType and logs its specific reason: a missing
    // handle, a handle that is not a number, or a bool that is neither true nor false.
    for (const auto& c : bad) {
        SCOPED_TRACE(c.specific);
        // The log size before the call marks where this call's lines start. Each fakeLog call also
        // swaps in a new fake.
        const std::size_t mark = fakeLog().size();
        EXPECT_THROW(fake->callMemberFunction(u"typed", c.args), EBadModuleArgumentType);
        auto lines = fakeLog();
        bool reported = false;
        for (std::size_t i = mark; i < lines.size(); ++i) reported |= has(lines[i], std::string("utlmod.") + c.specific);
        EXPECT_TRUE(reported);
    }
}

// The call's trace scope must put back the function name, class name, type mapping and parameters
// that were set before the call, though boom changed two of them and threw.
TEST_F(FrameTest, TraceScopeRestoresContextOnException) {
    CModuleLogBook& book = fake->logBook();
    book.setFunctionName(u"outer()");
    book.setTypeMapping(TM_KDB_END);
    book.setParameters({u"saved"});
    EXPECT_THROW(fake->callMemberFunction(u"boom", {}), std::runtime_error);
    EXPECT_EQ(book.getFunctionName(), u"outer()");
    EXPECT_EQ(book.getClassName(), u"CIaFake");
    EXPECT_EQ(book.getTypeMapping(), TM_KDB_END);
    EXPECT_EQ(book.getParameters(), iastringlist{u"saved"});
}

TEST_F(FrameTest, NestedTraceScopesPutBackTheNamesAroundThem) {
    CModuleLogBook& book = fake->logBook();
    CModuleMessages other(u"kestrum", u"COther");
    CModuleLogBook& second = other.logBook();
    book.setFunctionName(u"start()");
    book.setSourceFile(u"start");
    second.setFunctionName(u"second()");
    {
        // a sets A() and fa on book. b works on the second book and leaves book alone.
        CTraceScope a(book, u"fa", u"A()", __LINE__, u"", u"", false);
        {
            CTraceScope b(second, u"fb", u"B()", __LINE__, u"", u"", false);
            try {
                CTraceScope c(book, u"fc", u"C()", __LINE__, u"", u"", true);
                book.setClassName(u"changed inside");
                EXPECT_EQ(book.getFunctionName(), u"C()");
                throw std::runtime_error("leaves c");
            } catch (const std::runtime_error&) {
            }
            // After c unwinds by exception, book is back to A() and fa, and the class name set
            // inside c is undone. second still shows B() from b.
            EXPECT_EQ(book.getFunctionName(), u"A()");
            EXPECT_EQ(book.getSourceFile(), u"fa");
            EXPECT_EQ(book.getClassName(), u"CIaFake");
            EXPECT_EQ(second.getFunctionName(), u"B()");
        }
        // b's end restores second's name and does not touch book.
        EXPECT_EQ(second.getFunctionName(), u"second()");
        EXPECT_EQ(book.getFunctionName(), u"A()");
    }
    // a's end restores the names from before any scope.
    EXPECT_EQ(book.getFunctionName(), u"start()");
    EXPECT_EQ(book.getSourceFile(), u"start");
}

// A name set inside a scope (a class setting up its book) outlives the scopes nested in it.
TEST_F(FrameTest, ATraceScopePutsBackTheNamesItFound) {
    CModuleLogBook& book = fake->logBook();
    {
        CTraceScope outer(book, u"fo", u"Outer()", __LINE__, u"", u"", false);
        // Set after outer began, so outer never saw it.
        book.setClassName(u"CSetUp");
        {
            CTraceScope inner(book, u"fi", u"Inner()", __LINE__, u"", u"", true);
            book.setClassName(u"changed inside");
            book.setLibName(u"elsewhere");
        }
        // inner puts back what it found when it began, CSetUp and kestrum, not outer's starting
        // values.
        EXPECT_EQ(book.getClassName(), u"CSetUp");
        EXPECT_EQ(book.getLibName(), u"kestrum");
        EXPECT_EQ(book.getFunctionName(), u"Outer()");
        EXPECT_EQ(book.getSourceFile(), u"fo");
    }
    // outer restores the class name it found, dropping CSetUp.
    EXPECT_EQ(book.getClassName(), u"CIaFake");
}

class TracedFrameTest : public FrameTest {
    void SetUp() override {
        // The flag is set ahead of the base SetUp, and so before the fake object is made.
        traceOn = true;
        FrameTest::SetUp();
    }
};

class PreviewFrameTest : public FrameTest {
    void SetUp() override {
        previewOn = true;
        FrameTest::SetUp();
    }
};

TEST_F(FrameTest, ChangingMethodsRunOutsideAPreview) {
    EXPECT_EQ(fake->callMemberFunction(u"change", {}), u"changed");
    EXPECT_EQ(fake->callMemberFunction(u"changeTyped", {{u"name", u"x"}}), u"changed x");
}

// Both the ARGS_CHANGE and the PARAMS_CHANGE method are refused with EPreviewRefused, whose text
// names class and method. A method not marked as changing still runs.
TEST_F(PreviewFrameTest, ChangingMethodsAreRefusedByNameReadingOnesRun) {
    for (const char16_t* m : {u"change", u"changeTyped"}) {
        try {
            fake->callMemberFunction(m, {{u"name", u"x"}});
            ADD_FAILURE() << "no refusal";
        } catch (const EPreviewRefused& e) {
            EXPECT_EQ(e.getText(), u"CIaFake." + iastring(m) + u" changes the system and is not run in a preview");
        }
    }
    EXPECT_EQ(fake->callMemberFunction(u"none", {}), u"none");
}

TEST_F(TracedFrameTest, EndTraceLineWrittenOnException) {
    EXPECT_THROW(fake->callMemberFunction(u"boom", {}), std::runtime_error);
    std::vector<std::string> boom;
    for (const auto& l : fakeLog())
        if (has(l, R"x("function":"iastring CIaFake::boom(args_t const& args)")x")) boom.push_back(l);
    // Exactly one begin line and one end line carry boom's signature, and the end line is written
    // even though boom threw. A separate parameter line shows name=boom.
    ASSERT_EQ(boom.size(), 2u);
    EXPECT_TRUE(has(boom[0], "begin of function"));
    EXPECT_TRUE(has(boom[1], "end of function"));
    bool param = false;
    for (const auto& l : fakeLog()) param |= has(l, "parameter(s): name=boom");
    EXPECT_TRUE(param);
}

TEST_F(TracedFrameTest, ListParametersInByteOrderAndSecretResultsHidden) {
    auto typed = std::make_unique<CIaTyped>();
    // U+FF01 (bytes EF BC 81) comes before U+1F600 (F0 9F 98 80) in bytes, after it in UTF-16.
    const args_t args{{u"groupsB", u"b"}, {u"groups", u"plain"}, {u"group", u"not"}, {u"groupsA", u"a"}, {u"Groups", u"case"},
                      {u"groups\uFF01", u"wide"}, {u"groups\U0001F600", u"astral"}, {u"name", u"n"}};
    // Only names equal to groups or extending it are gathered: "group" is too short and "Groups"
    // differs in case. The exact name comes first, then the rest in the byte order of their UTF-8
    // names.
    EXPECT_EQ(typed->callMemberFunction(u"gather", args), u"n:plain,a,b,wide,astral");
    EXPECT_EQ(typed->callMemberFunction(u"gather", {}), u":");
    // The password goes into the result. The log must never show it, and the result is written as
    // *... once, while gather's result is logged as is.
    EXPECT_EQ(typed->callMemberFunction(u"logon", {{u"name", u"u"}, {u"inputPassword", u"Kt-canary"}}), u"u/Kt-canary");
    // Destroyed before reading the log, as fakeLog does with the fake.
    typed.reset();
    int hidden = 0, shown = 0;
    for (const auto& l : fakeLog()) {
        EXPECT_FALSE(has(l, "Kt-canary")) << l;
        hidden += has(l, "return value: *...");
        shown += has(l, "return value: n:plain,a,b,wide,astral");
    }
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(shown, 1);
}

TEST_F(FrameTest, CallWrappers) {
    // executeModuleCall returns the body's value and lets an ESyException through.
    EXPECT_EQ(fake->executeModuleCall([] { return iastring(u"done"); }), u"done");
    EXPECT_THROW(fake->executeModuleCall([]() -> iastring { throw ESyException(ESyException::OS_ERROR, EACCES, u"open(x)"); }),
                 ESyException);
    // executeModuleCallNoBreak swallows the exception and answers "false". Afterwards the type
    // mapping is TM_NONE.
    EXPECT_EQ(fake->executeModuleCallNoBreak([&]() -> iastring {
        fake->logBook().message(u"x.inner", KIND_ERROR, 1);
        throw std::runtime_error("swallowed");
    }),
              u"false");
    EXPECT_EQ(fake->logBook().getTypeMapping(), TM_NONE);
    auto lines = fakeLog();
    std::vector<std::string> relevant;
    for (const auto& l : lines)
        if (has(l, "\"type\":\"txn\"") || has(l, "syslibCallFailed") || has(l, "x.inner")) relevant.push_back(l);
    // The first call logged nothing: its close is not recorded.
    ASSERT_EQ(relevant.size(), 4u);
    // Order matters. First comes the failed call's utlmod.syslibCallFailed with the system text
    // for EACCES, then a txn line with flag 1. Next is the swallowing call's own KIND_ERROR
    // message as kind 102, then a txn line with flag 0.
    EXPECT_TRUE(has(relevant[0], R"("kind":103,"id":"utlmod.syslibCallFailed","params":["Permission denied"])")) << relevant[0];
    EXPECT_TRUE(has(relevant[1], R"("flag":1)"));
    EXPECT_TRUE(has(relevant[2], R"("kind":102,"id":"x.inner")")) << relevant[2];
    EXPECT_TRUE(has(relevant[3], R"("flag":0)"));
    // The library's own text, naming the call and the path, is logged with the message.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return has(l, R"("type":"log")") && has(l, R"j("text":"open(x)")j"); }));
}

// Uses ModuleTest directly. Every registered class carries version 642, library kestrum, the same
// author and a comment ending in a newline. CIaOsExecutes comes first and CIaOsAccount last.
TEST_F(ModuleTest, FactoriesRegisteredInOrderWithTheirRecords) {
    const auto& all = CClassRegistry::instance().all();
    ASSERT_GE(all.size(), 2u);
    std::vector<iastring> names;
    for (auto* f : all) {
        names.push_back(f->name());
        EXPECT_EQ(f->version(), u"642");
        EXPECT_EQ(f->libName(), u"kestrum");
        EXPECT_EQ(f->author(), u"kestrum maintainers");
        EXPECT_FALSE(f->comment().empty());
        EXPECT_EQ(f->comment().back(), u'\n');
    }
    EXPECT_EQ(names.front(), u"CIaOsExecutes");
    EXPECT_EQ(names[1], u"CIaOsAccounts");
    EXPECT_EQ(names.back(), u"CIaOsAccount");
    EXPECT_EQ(all.back()->comment(), u"This class provides the functions needed for the account framework of the script library.\n");
    auto check = CClassRegistry::instance().find(u"CIaOsCheck");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->comment(), u"This module checks strings using patterns\n");

    // createInstance hands back the same instance until destroyInstance, after which it makes one
    // that works again.
    IModBase* first = check->createInstance();
    EXPECT_EQ(check->createInstance(), first);
    check->destroyInstance();
    IModBase* second = check->createInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->existMemberFunction(u"checkIf", {}));
}

}  // namespace
