// CIaOsFile through the real module: the version texts of a file, from its version resource
// or from its "#[%]ZOL" marker records.
#include "file_fixture.h"

#include <unistd.h>

using namespace file_test;

namespace {

// The expected text lists the four keys in alphabetical order, each followed by a comma, whatever
// order the records came in. The cases below expect [{}][0] when no version is found.
const iastring kAllFour = u"[{FileVersion:\"7.1\",Platform:\"linux-x86_64\",ProductVersion:\"7\",SpecialBuild:\"b42\",}][0]";

// A record is the marker, then "Key: value" text, then a NUL byte that ends it.
std::string rec(const std::string& text) { return std::string("#[%]ZOL") + text + std::string(1, '\0'); }

}  // namespace

TEST_F(FileTest, ZolVersionFromMarkerRecords) {
    const std::string four = rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: linux-x86_64") + rec("SpecialBuild: b42");
    // Only all four keys give a result; three give the empty answer. A wrong byte breaks a partial
    // marker match. If that byte is a '#', it is consumed, so a marker starting on it is missed. A
    // break on any other byte lets the next '#' start afresh. In the 126-byte case, the first
    // record holds "SpecialBuild: " (14 bytes) plus 112 z, 126 bytes in all, so the marker right
    // after it is read as a new record.
    struct {
        const char* what;
        std::string bytes;
        iastring expected;
    } cases[] = {
        {"no markers", "plain text\n", u"[{}][0]"},
        {"an empty file", "", u"[{}][0]"},
        {"all four among other bytes", "\x7f" "ELF\0\0junk" + four + "tail", kAllFour},
        {"three of four", rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: x"), u"[{}][0]"},
        {"a marker behind a further '#' is not seen",
         rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: linux-x86_64") + "#" + rec("SpecialBuild: b42"),
         u"[{}][0]"},
        {"the byte that breaks a marker is skipped", "#[%]ZO#[%]ZOLSpecialBuild: b42" + std::string(1, '\0') +
                                                        rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: linux-x86_64"),
         u"[{}][0]"},
        {"a broken marker, then a whole one", "#[%]ZOx#[%]ZOLSpecialBuild: b42" + std::string(1, '\0') +
                                                   rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: linux-x86_64"),
         kAllFour},
        {"a later record replaces", rec("FileVersion: 1.0") + rec("FileVersion: 7.1") + rec("ProductVersion: 7") +
                                        rec("Platform: linux-x86_64") + rec("SpecialBuild: b42"),
         kAllFour},
        {"unknown records are ignored", rec("Vendor: me") + four, kAllFour},
        {"the last record ends with the file", rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: linux-x86_64") +
                                                   "#[%]ZOLSpecialBuild: b42",
         kAllFour},
        {"a record ends after 126 bytes", "#[%]ZOLSpecialBuild: " + std::string(126 - 14, 'z') + "#[%]ZOLSpecialBuild: b42" +
                                              std::string(1, '\0') + rec("FileVersion: 7.1") + rec("ProductVersion: 7") +
                                              rec("Platform: linux-x86_64"),
         kAllFour},
        {"the scan stops when all four are known", four + rec("FileVersion: 9"), kAllFour},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("f.bin", c.bytes);
        EXPECT_EQ(on(u"getZOLFileVersion", node("f.bin")), c.expected);
    }
    // A record cut at 126 bytes keeps them all.
    write("f.bin", rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: linux-x86_64") + "#[%]ZOLSpecialBuild: " +
                       std::string(200, 'z'));
    // Here 200 z follow, and the value keeps only the first 112, which fill the record's 126
    // bytes. The three other records make the answer non-empty.
    const iastring cut = on(u"getZOLFileVersion", node("f.bin"));
    EXPECT_NE(cut.find(u"SpecialBuild:\"" + iastring(126 - 14, u'z') + u"\""), iastring::npos) << u8(cut);
}

// A version table tagged 040704b0 answers before the marker records, and only when it holds all
// four strings.
TEST_F(FileTest, ZolVersionFromTheGermanStringTableFirst) {
    using testing_support::peWithStrings;
    const std::vector<std::pair<std::u16string, std::u16string>> four = {
        {u"FileVersion", u"7.1"}, {u"ProductVersion", u"7"}, {u"Platform", u"linux-x86_64"}, {u"SpecialBuild", u"b42"}};
    // All four strings in the 040704b0 table give the same text as the four marker records.
    write("four.exe", peWithStrings(7, 1, u"040704b0", four));
    EXPECT_EQ(on(u"getZOLFileVersion", node("four.exe")), kAllFour);
    // Another language's table does not count; the markers in the bytes then answer.
    write("english.exe", peWithStrings(7, 1, u"040904b0", four) + rec("FileVersion: 1") + rec("ProductVersion: 2") +
                             rec("Platform: p") + rec("SpecialBuild: s"));
    // These values come from the markers, not from the 040904b0 table, whose strings are ignored.
    EXPECT_EQ(on(u"getZOLFileVersion", node("english.exe")),
              u"[{FileVersion:\"1\",Platform:\"p\",ProductVersion:\"2\",SpecialBuild:\"s\",}][0]");
    // Three strings in the right table give the empty answer, and there are no markers to fall
    // back on.
    write("three.exe", peWithStrings(7, 1, u"040704b0", {four.begin(), four.begin() + 3}));
    EXPECT_EQ(on(u"getZOLFileVersion", node("three.exe")), u"[{}][0]");
}

// A link that points nowhere and a directory give the empty answer rather than an error, and
// nothing is logged under syslib.NT.generic.
TEST_F(FileTest, ZolVersionOfWhatCannotBeReadIsEmpty) {
    ASSERT_EQ(::symlink("missing", at("broken").c_str()), 0);
    EXPECT_EQ(on(u"getZOLFileVersion", node("broken")), u"[{}][0]");
    write("d/x", "x");
    // Writing d/x makes d a directory.
    EXPECT_EQ(on(u"getZOLFileVersion", node("d")), u"[{}][0]");
    write("target", rec("FileVersion: 7.1") + rec("ProductVersion: 7") + rec("Platform: linux-x86_64") + rec("SpecialBuild: b42"));
    ASSERT_EQ(::symlink("target", at("link").c_str()), 0);
    // The link's target holds all four records, so the full answer comes back through the link.
    EXPECT_EQ(on(u"getZOLFileVersion", node("link")), kAllFour) << "a link is read through";
    EXPECT_TRUE(messages("syslib.NT.generic").empty());
}
