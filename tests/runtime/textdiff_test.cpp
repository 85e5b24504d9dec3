// Unified diffs of previews: hunks, context, line ends, hidden lines, long files.
#include <gtest/gtest.h>

#include "host/textdiff.h"

namespace {

using quillon::unifiedDiff;

std::string numbered(int from, int to, const std::string& changed = "", int at = -1) {
    std::string out;
    for (int i = from; i <= to; ++i) out += i == at ? changed + "\n" : "line " + std::to_string(i) + "\n";
    return out;
}

TEST(TextDiff, HunksInUnifiedFormat) {
    struct Case {
        const char* what;
        std::string before, after, diff;
    } cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", ""},
        {"one line changed", "a\nb\nc\n", "a\nB\nc\n", "--- f\n+++ f\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
        {"insert at the top of an empty file", "", "x\n", "--- f\n+++ f\n@@ -0,0 +1 @@\n+x\n"},
        {"a last line without its end gets one", "a\nb", "a\nb\n",
         "--- f\n+++ f\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
        {"CRLF and trailing blanks are kept", "k = 1\r\nx \t\n", "k = 2\r\nx \t\n",
         "--- f\n+++ f\n@@ -1,2 +1,2 @@\n-k = 1\r\n+k = 2\r\n x \t\n"},
        {"removed lines come before added ones", "a\nx\nb\n", "a\ny\nz\nb\n", "--- f\n+++ f\n@@ -1,3 +1,4 @@\n a\n-x\n+y\n+z\n b\n"},
        {"only three lines of context", numbered(1, 10), numbered(1, 10, "new", 8),
         "--- f\n+++ f\n@@ -5,6 +5,6 @@\n line 5\n line 6\n line 7\n-line 8\n+new\n line 9\n line 10\n"},
        {"distant changes make two hunks", numbered(1, 20), numbered(1, 20, "new", 2).replace(numbered(1, 20, "new", 2).find("line 19"), 7, "NEW 19"),
         "--- f\n+++ f\n@@ -1,5 +1,5 @@\n line 1\n-line 2\n+new\n line 3\n line 4\n line 5\n"
         "@@ -16,5 +16,5 @@\n line 16\n line 17\n line 18\n-line 19\n+NEW 19\n line 20\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unifiedDiff(c.before, c.after, "f"), c.diff);
    }
}

TEST(TextDiff, HiddenLinesShowAsStars) {
    // The predicate sees each line's text; a matching line prints as "*..." on both its removed
    // and its added side.
    auto secret = [](std::string_view line) { return line.find("password") != std::string_view::npos; };
    EXPECT_EQ(unifiedDiff("user = a\npassword = old\n", "user = a\npassword = new\n", "f", secret),
              "--- f\n+++ f\n@@ -1,2 +1,2 @@\n user = a\n-*...\n+*...\n");
}

TEST(TextDiff, LongFilesPairChangedLinesWithoutASearch) {
    // Every line of a long file changed: shown line by line, in hunks as usual.
    std::string before, after;
    // Every even line changes, so each changed line's context runs into the next change's context
    // and the whole file becomes one hunk.
    for (int i = 0; i < 20000; ++i) {
        before += "foo " + std::to_string(i) + "\n";
        after += (i % 2 ? "foo " : "bar ") + std::to_string(i) + "\n";
    }
    const std::string diff = unifiedDiff(before, after, "f");
    // rfind(prefix, 0) == 0 checks that the diff starts with the prefix.
    EXPECT_EQ(diff.rfind("--- f\n+++ f\n@@ -1,20000 +1,20000 @@\n-foo 0\n+bar 0\n foo 1\n", 0), 0u);
    EXPECT_NE(diff.find("\n-foo 19998\n+bar 19998\n foo 19999\n"), std::string::npos);
    // Lines removed from a long file: one block of change.
    const std::string shorter = unifiedDiff(before, before.substr(0, before.find("foo 10000\n")) + "x\n", "f");
    // The hunk starts at 9998 because of three context lines; the old count is 3 + 10000 = 10003
    // and the new count is 3 + 1 = 4.
    EXPECT_NE(shorter.find("@@ -9998,10003 +9998,4 @@\n foo 9997\n foo 9998\n foo 9999\n-foo 10000\n"), std::string::npos);
    // The 14 bytes are "-foo 19999\n" (11) plus "+x\n" (3): every removed line comes before the
    // single added one.
    EXPECT_EQ(shorter.substr(shorter.size() - 14), "-foo 19999\n+x\n");
}

}  // namespace
