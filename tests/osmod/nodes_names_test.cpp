// Rows act only on the node their cells name: a NUL is refused, bytes that are not UTF-8
// reach the system as the table holds them.
#include <utf8.h>

#include "osmod/nodes_fixture.h"

using namespace nodes_test;

namespace {

// Module text whose UTF-8 form is exactly these bytes.
iastring bytes(const std::string& raw) { return quillon::fromUtf8(raw); }

// Uppercase hex, two digits per byte, high nibble first: "\xFF/" becomes "FF2F". It is used both
// for sqlite X'' literals and for readable failure traces.
std::string hex(const std::string& raw) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : raw) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

}  // namespace

// Each case places a NUL in a different cell. With BREAKONERROR "NO" the run must answer "false"
// and must leave victim's content and mode, d/keep and the absence of fresh all untouched. The
// last entryHoldsNul message must name the field that held the NUL.
TEST_F(NodesTest, CellsHoldingNulAreRefusedAndTouchNothing) {
    const iastring nul(1, u'\0');
    struct Case {
        const char* name;
        const char16_t* method;
        std::vector<args_t> rows;
        const char* field;
    };
    write("src", "new");
    const std::vector<Case> cases = {
        {"remove", u"remove", {{{u"NodeName", p("victim") + nul + u".bak"}}}, "NODENAME"},
        {"copy onto", u"copy", {{{u"NodeName", p("src")}, {u"NodeTarget", p("victim") + nul + u".bak"}}}, "NODETARGET"},
        {"create", u"create", {{{u"NodeName", p("fresh") + nul + u"x"}, {u"NodeType", u"FILE"}}}, "NODENAME"},
        {"pattern", u"remove", {{{u"NodeName", p("d")}, {u"NodePattern", u"*" + nul + u"x"}}}, "NODEPATTERN"},
        {"permission", u"setPermission", {{{u"NodeName", p("victim")}, {u"NodePermission", u"u::r--" + nul}}}, "NODEPERMISSION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting state is rebuilt every pass, so each case is judged against the same files
        // and the same 0644 mode.
        write("victim", "old");
        write("d/keep", "k");
        ::chmod(at("victim").c_str(), 0644);
        rows(c.rows);
        EXPECT_EQ(run(c.method, u"NO"), u"false");
        EXPECT_EQ(read("victim"), "old");
        EXPECT_TRUE(there("d/keep"));
        EXPECT_FALSE(there("fresh"));
        struct stat st {};
        ASSERT_EQ(::stat(at("victim").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        auto refused = messages("osmod.entryHoldsNul");
        ASSERT_FALSE(refused.empty());
        EXPECT_TRUE(has(refused.back(), std::string("\"") + c.field + "\"")) << refused.back();
    }
    // A skipped row is skipped, whatever it holds.
    rows({{{u"Condition", u"NO"}, {u"NodeName", p("victim") + nul}}});
    // The Condition "NO" row is skipped before its NUL is inspected, so the run succeeds and
    // victim stays.
    EXPECT_EQ(run(u"remove"), u"true");
    EXPECT_TRUE(there("victim"));

    // A preview shows the row failing, with the reason.
    rows({{{u"NodeName", p("victim") + nul + u".bak"}}});
    // previewOn only applies to later runs once configure() has been called, the same order used
    // everywhere these tests switch preview.
    previewOn = true;
    configure();
    run(u"remove");
    EXPECT_TRUE(there("victim"));
    const std::vector<std::string> plans = planLines();
    // There is one row, so there is exactly one plan line, and it must be a failing one.
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_TRUE(has(plans[0], "\"state\":\"fail\"")) << plans[0];
    EXPECT_TRUE(has(plans[0], "holds a NUL character")) << plans[0];
}

TEST_F(NodesTest, NamesThatAreNotUtf8ActOnTheirOwnBytes) {
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD, what a repair would make of any bad byte
    struct Case {
        const char* name;
        std::string raw;    // the bad name's bytes
        bool blob;          // cell written as a blob by the sqlite3 shell instead of text
    };
    const std::vector<Case> cases = {
        {"lone continuation byte", "bad\x80", false},
        {"byte 0xFF", "bad\xFF", false},
        {"cut sequence", "bad\xC3", true},
        {"overlong slash", "bad\xC0\xAF", true},
        {"latin-1", "caf\xE9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sibling is the bad name with its last byte replaced by U+FFFD. For example,
        // "bad\x80" becomes "bad" EF BF BD, and "bad\xC0\xAF" becomes "bad\xC0" EF BF BD. A module
        // that repaired names would copy or remove the sibling instead, and the final read of
        // "sibling" would catch it.
        const std::string sibling = c.raw.substr(0, c.raw.size() - 1) + replacement;
        write(c.raw, "bad");
        write(sibling, "sibling");
        write("t/keep", "");
        rows({{{u"NodeName", bytes(at(c.raw))}, {u"NodeTarget", bytes(at("t/" + c.raw + ".copy"))}}});
        // For the blob cases, the cells are rewritten with the same bytes as SQL blobs through the
        // sqlite3 shell, so reading a blob cell is exercised too. This needs sqlite3 on the PATH,
        // and a non-zero exit fails the test at once.
        if (c.blob) {
            const std::string sql = "UPDATE tOS_NODES SET NodeName = X'" + hex(at(c.raw)) + "', NodeTarget = X'" +
                                    hex(at("t/" + c.raw + ".copy")) + "'";
            ASSERT_EQ(std::system(("sqlite3 '" + at("keydb.sqlite") + "' \"" + sql + "\"").c_str()), 0);
        }
        EXPECT_EQ(run(u"copy"), u"true");
        EXPECT_EQ(read("t/" + c.raw + ".copy"), "bad");
        EXPECT_EQ(run(u"remove"), u"true");
        EXPECT_FALSE(there(c.raw));
        EXPECT_EQ(read(sibling), "sibling");
    }
    // The JSON log names them too, in valid UTF-8: each bad byte as U+EF80-U+EFFF of its
    // own value, so that the name can be read back.
    std::string named;
    for (const auto& line : logLines()) {
        EXPECT_TRUE(utf8::is_valid(line.begin(), line.end())) << line;
        EXPECT_EQ(line.find("\\udc"), std::string::npos) << line;
        named += line;
    }
    for (const auto& c : cases) {
        std::string shown;
        // This builds the expected log spelling. ASCII bytes stay as they are, and each byte b ≥
        // 0x80 becomes the code point 0xEF00+b. For example, 0xE9 becomes U+EFE9 and 0xFF becomes
        // U+EFFF. The search runs over the concatenation of all log lines.
        for (unsigned char b : c.raw) shown += b < 0x80 ? std::string(1, char(b)) : quillon::toUtf8(std::u16string(1, char16_t(0xEF00 + b)));
        EXPECT_NE(named.find(shown), std::string::npos) << c.name;
    }
}

TEST_F(NodesTest, PatternRowsReachNamesThatAreNotUtf8) {
    const std::vector<std::string> names = {"a\xFF.txt", "caf\xE9.txt", "plain.txt", "\xC3.txt"};
    for (const auto& n : names) write("p/" + n, n);
    write("p/other.log", "");
    struct Case {
        const char* name;
        iastring pattern;
        std::vector<std::string> copied;
    };
    const std::vector<Case> cases = {
        {"every txt", u"*.txt", names},
        {"one unknown character", u"????.txt", {"caf\xE9.txt"}},
        {"pattern holding the byte", bytes("a\xFF*"), {"a\xFF.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // q is cleared each case, so the entry count below measures only this case's copies.
        std::filesystem::remove_all(at("q"));
        rows({{{u"NodeName", p("p")}, {u"NodePattern", c.pattern}, {u"NodeTarget", p("q")}}});
        EXPECT_EQ(run(u"copy"), u"true");
        for (const auto& n : c.copied) EXPECT_EQ(read("q/" + n), n) << hex(n);
        std::size_t count = 0;
        // Counting q's entries proves nothing outside the expected set was copied, other.log
        // included.
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(at("q"))) ++count;
        EXPECT_EQ(count, c.copied.size());
    }
    // A REMOVE with the same pattern deletes every .txt name, whatever its bytes, and leaves
    // other.log.
    rows({{{u"NodeName", p("p")}, {u"NodePattern", u"*.txt"}}});
    EXPECT_EQ(run(u"remove"), u"true");
    for (const auto& n : names) EXPECT_FALSE(there("p/" + n)) << hex(n);
    EXPECT_TRUE(there("p/other.log"));
}
