/*
 * Runs the CIaOsCheck methods checkIf, abortInstallation and wait through the fixture's call. Each
 * outcome is judged twice: by the returned string or thrown exception, and by counting matching
 * lines in the fixture's log. Patterns and switches travel as "field(NAME)" arguments beside the
 * plain values being checked. Log lines pile up across calls within one test, so later counts
 * include lines written by earlier calls in the same test.
 */
#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;

class CheckTest : public ModuleTest {
protected:
    // Calls checkIf on CIaOsCheck with the given arguments and returns its string result as the
    // fixture hands it back.
    iastring checkIf(const args_t& a) { return call(u"CIaOsCheck", u"checkIf", a); }
    // Counts the log lines that contain part, once per line, over everything logged so far in the
    // test. Callers therefore compare against running totals.
    int count(const std::string& part) {
        int n = 0;
        for (const auto& l : logLines()) n += has(l, part);
        return n;
    }
};

TEST_F(CheckTest, ValuesMatchedAgainstPatterns) {
    // Each plain value must match one of the PATTERN fields. The log shows port's "123" matched by
    // "###", not by "*.log".
    EXPECT_EQ(checkIf({{u"field(PATTERN1)", u"*.log"}, {u"field(PATTERN2)", u"###"}, {u"file", u"a.log"}, {u"port", u"123"}}),
              u"true");
    EXPECT_EQ(count(R"(Field: \"port\" with value: \"123\" matched with pattern: \"###\")"), 1);
    // A passing check logs one success line of kind 100 with no parameters.
    EXPECT_EQ(count(R"("kind":100,"id":"osmod.check.succeeded","params":[])"), 1);
}

TEST_F(CheckTest, CaseInsensitiveSwitch) {
    // Value "abcdef" against "ABC*" passes only with CaseInsensitive on. Compare the call below
    // that omits it.
    EXPECT_EQ(checkIf({{u"field(PATTERN1)", u"ABC*"}, {u"field(CaseInsensitive)", u"yes"}, {u"v", u"abcdef"},
                       {u"field(BREAKONERROR)", u"NO"}}),
              u"true");
    // BREAKONERROR NO turns the failure into a returned "false" instead of an exception.
    EXPECT_EQ(checkIf({{u"field(PATTERN1)", u"ABC*"}, {u"v", u"abcdef"}, {u"field(BREAKONERROR)", u"NO"}}), u"false");
    // Any spelling of the key that says yes switches it on, whatever a later one says.
    EXPECT_EQ(checkIf({{u"field(PATTERN1)", u"ABC*"}, {u"field(CASEINSENSITIVE)", u"TRUE"}, {u"field(caseinsensitive)", u"no"},
                       {u"v", u"abcdef"}, {u"field(BREAKONERROR)", u"NO"}}),
              u"true");
}

// Covers BREAKONERROR's three behaviours: default throws at the first failure, NO returns false,
// and ATEND checks everything before throwing.
TEST_F(CheckTest, FailureBehaviours) {
    // Default: the first failing value ends the check with the class's exception.
    EXPECT_ANY_THROW(checkIf({{u"field(PATTERN1)", u"#"}, {u"a", u"x"}, {u"b", u"y"}}));
    // After the default throw, one kind 103 failure line and one txn line with flag 1 are logged.
    EXPECT_EQ(count(R"("kind":103,"id":"osmod.check.failed")"), 1);
    EXPECT_EQ(count(R"("type":"txn","flag":1)"), 1);

    // NO: one failure line for two failing values, result false, failed as information.
    EXPECT_EQ(checkIf({{u"field(PATTERN1)", u"#"}, {u"a", u"x"}, {u"b", u"y"}, {u"field(BREAKONERROR)", u"no"}}), u"false");
    EXPECT_EQ(count(R"(Check of field: \"a\" with value: \"x\" failed.)"), 2);  // this call and the one before
    // Under NO the second failing value "b" gets no failure line of its own.
    EXPECT_EQ(count(R"(Check of field: \"b\")"), 0);
    // Under NO the failure is logged as kind 100 rather than 103.
    EXPECT_EQ(count(R"("kind":100,"id":"osmod.check.failed")"), 1);

    // ATEND: every value checked, then the exception.
    EXPECT_ANY_THROW(checkIf({{u"field(PATTERN1)", u"#"}, {u"a", u"x"}, {u"b", u"1"}, {u"field(BREAKONERROR)", u"ATEND"}}));
    // With ATEND, b is still checked after a has failed, and its "1" is logged as matched.
    EXPECT_EQ(count(R"(Field: \"b\" with value: \"1\" matched)"), 1);

    // Without patterns the first checked value fails; values holding "field(" are passed over.
    EXPECT_EQ(checkIf({{u"a", u"field(X)"}, {u"b", u"y"}, {u"field(BREAKONERROR)", u"NO"}}), u"false");
    EXPECT_EQ(count(R"(Check of field: \"b\" with value: \"y\")"), 1);
}

TEST_F(CheckTest, AbortInstallationLogsCallersMessage) {
    // MSGPARAM2 is passed before MSGPARAM1, yet the log lists ["first","second"]. Parameters are
    // ordered by their number, not by argument order.
    EXPECT_ANY_THROW(call(u"CIaOsCheck", u"abortInstallation",
                          {{u"field(MSGID)", u"osmod.check.failed"}, {u"field(MSGPARAM2)", u"second"}, {u"field(MSGPARAM1)", u"first"}}));
    EXPECT_EQ(count(R"("kind":103,"id":"osmod.check.failed","params":["first","second"])"), 1);
    // With NO, abortInstallation returns "false" and logs the caller's id as kind 100.
    EXPECT_EQ(call(u"CIaOsCheck", u"abortInstallation", {{u"field(MSGID)", u"my.message"}, {u"field(BREAKONERROR)", u"NO"}}),
              u"false");
    EXPECT_EQ(count(R"("kind":100,"id":"my.message")"), 1);
}

// Without a message id the abort is reported as an abort, never as a failed pattern check.
TEST_F(CheckTest, AbortWithoutMessageIdSaysTheInstallationWasAborted) {
    // what labels the trace, throws says whether EIaOsCheck is expected, and logged is the line
    // that must appear exactly once more.
    struct {
        const char* what;
        args_t args;
        bool throws;
        const char* logged;
    } cases[] = {
        {"no arguments", {}, true, R"("kind":103,"id":"osmod.check.aborted","params":[])"},
        {"empty id, parameters dropped", {{u"field(MSGID)", u""}, {u"field(MSGPARAM1)", u"p"}}, true,
         R"("kind":103,"id":"osmod.check.aborted","params":[])"},
        {"NO", {{u"field(BREAKONERROR)", u"NO"}}, false, R"("kind":100,"id":"osmod.check.aborted","params":[])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taking the count before the call isolates each case's one new line from lines written by
        // earlier cases.
        const int before = count(c.logged);
        if (c.throws) EXPECT_THROW(call(u"CIaOsCheck", u"abortInstallation", c.args), EIaOsCheck);
        else EXPECT_EQ(call(u"CIaOsCheck", u"abortInstallation", c.args), u"false");
        EXPECT_EQ(count(c.logged), before + 1);
    }
    // Each of the three cases logs both explanatory texts once, so both totals are 3.
    EXPECT_EQ(count("The installation was aborted (no message id was given)."), 3);
    EXPECT_EQ(count("No message id given (field(MSGID))."), 3);
    EXPECT_EQ(count("osmod.check.failed"), 0);
}

TEST_F(CheckTest, WaitArguments) {
    // No arguments gives "false" plus "No parameter given"; Text alone gives "false" plus "No time
    // to wait". A non-numeric Seconds still returns "true" but logs the bad-type line.
    EXPECT_EQ(call(u"CIaOsCheck", u"wait"), u"false");
    EXPECT_EQ(call(u"CIaOsCheck", u"wait", {{u"Text", u"x"}}), u"false");
    EXPECT_EQ(call(u"CIaOsCheck", u"wait", {{u"Seconds", u"1"}}), u"true");
    EXPECT_EQ(call(u"CIaOsCheck", u"wait", {{u"Seconds", u"soon"}}), u"true");
    EXPECT_EQ(count("No parameter given. Will be ignored."), 1);
    EXPECT_EQ(count("No time to wait given. Will be ignored."), 1);
    EXPECT_EQ(count("Bad type of parameter will be ignored."), 1);
}

}  // namespace
