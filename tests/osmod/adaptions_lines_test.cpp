// CIaOsAdaptions on real configuration files: line operations, their frequencies and
// alternatives, string modes, bytes kept.
#include "adaptions_fixture.h"

namespace {

using adapt_test::AdaptionsTest;
using adapt_test::kKeyValue;

// Aid columns: Pattern names the line pattern a row fills, and the other columns give values for
// that pattern's placeholders.
const iastringlist kKeyValueAid{u"Pattern", u":Key:", u":Value:"};
// The first part of kKeyValue alone; aid rows carry it as their Pattern so they apply to lines
// parsed by that part.
const iastring kKeyValueLine = u"%BOL%:Key: :Value:%EOL%";

// The file mixes a commented copy of the key, trailing blanks, a CRLF line, a tab-indented line,
// non-ASCII bytes, an empty line and a last line without a line end; only the one line whose key
// is exactly PermitRootLogin may change.
TEST_F(AdaptionsTest, ReplaceChangesOneKeyOfAnSshdConfigAndKeepsEveryOtherByte) {
    const std::string original =
        "# $OpenBSD: sshd_config,v 1.104 $\n"
        "Port 22\n"
        "#PermitRootLogin prohibit-password\n"
        "PermitRootLogin yes\n"
        "PasswordAuthentication yes   \n"
        "Match User anoncvs\r\n"
        "\tX11Forwarding no\n"
        "Banner \"Willkommen \xe2\x80\x93 caf\xe9\"\n"  // UTF-8 and a Latin-1 byte
        "\n"
        "Subsystem\tsftp\t/usr/lib/openssh/sftp-server";  // no line end
    write("sshd_config", original);
    // :Key: picks the line to change and :Value: gives its new value; the commented line has the
    // key "#PermitRootLogin", so it is not picked.
    aid(u"tAid", kKeyValueAid, {{{u"Pattern", kKeyValueLine}, {u":Key:", u"PermitRootLogin"}, {u":Value:", u"no"}}});
    // No OpMode is given, so the mode comes from the method run() calls.
    rows({{{u"PatternDefinitions", kKeyValue}, {u"TargetName", p("sshd_config")}, {u"AidName", u"tAid"}}});
    // An empty answer means every row succeeded.
    EXPECT_EQ(run(u"replace"), u"");

    std::string expected = original;
    // 19 is the length of "PermitRootLogin yes" (15 + 1 + 3).
    expected.replace(expected.find("PermitRootLogin yes"), 19, "PermitRootLogin no");
    EXPECT_EQ(read("sshd_config"), expected + "\n") << "the last line gets its line end, nothing else changes";
    EXPECT_EQ(messages("osmod.adaptions.succeeded").size(), 1u);
    // Log lines are JSON, so each quote in the message shows as backslash-quote.
    EXPECT_EQ(logsWith("Replacing :Value:=\\\"yes\\\" by \\\"no\\\"").size(), 1u);
}

// The url line's value contains "a=b", yet the line matches with key "url", so the key ends at the
// first equals sign. "; timeout=10" has the key "; timeout", which no aid row names, so it stays.
TEST_F(AdaptionsTest, IniKeysAreReplacedWhereverTheValueHasAnEqualsSign) {
    write("app.ini", "[server]\nurl=http://example.org/?a=b\ntimeout=30\n; timeout=10\n");
    const iastring ini = u"%BOL%:Key:=:Value:%EOL%_WITH_:Key:_OR_%BOL%:Line:%EOL%";
    // The aid rows come in the opposite order to the file's lines; each row finds its line by
    // :Key: alone.
    aid(u"tAid", kKeyValueAid,
        {{{u"Pattern", u"%BOL%:Key:=:Value:%EOL%"}, {u":Key:", u"timeout"}, {u":Value:", u"60"}},
         {{u"Pattern", u"%BOL%:Key:=:Value:%EOL%"}, {u":Key:", u"url"}, {u":Value:", u"https://example.org/?a=b&c=d"}}});
    rows({{{u"PatternDefinitions", ini}, {u"TargetName", p("app.ini")}, {u"AidName", u"tAid"}}});
    run(u"replace");
    EXPECT_EQ(read("app.ini"), "[server]\nurl=https://example.org/?a=b&c=d\ntimeout=60\n; timeout=10\n");
}

// Two rows work on one file in order, so the INSERT row sees the file after the REMOVE row has
// run.
TEST_F(AdaptionsTest, ServicesEntriesAreInsertedAndRemoved) {
    write("services", "ftp\t\t21/tcp\ntelnet\t\t23/tcp\nsmtp\t\t25/tcp\t\tmail\ntelnet\t\t23/udp\n");
    // The tab in the pattern takes only the first tab. "ftp\t\t21/tcp" gives :Name: "ftp" and
    // :Entry: "\t21/tcp".
    const iastring services = u"%BOL%:Name:\t:Entry:%EOL%_WITH_:Name:_OR_%BOL%:Line:%EOL%";
    // Only :Name: is needed to pick the lines to remove.
    aid(u"tGone", {u"Pattern", u":Name:"}, {{{u"Pattern", u"%BOL%:Name:\t:Entry:%EOL%"}, {u":Name:", u"telnet"}}});
    // :Entry: starts with a tab, because the pattern's own tab supplies only one of the two tabs
    // that follow the name.
    aid(u"tNew", {u"Pattern", u":Name:", u":Entry:"},
        {{{u"Pattern", u"%BOL%:Name:\t:Entry:%EOL%"}, {u":Name:", u"myapp"}, {u":Entry:", u"\t4711/tcp\t\t# our service"}}});
    // Without ALL, a REMOVE that matches the two telnet lines (tcp and udp) fails; see the
    // frequency cases below.
    rows({{{u"OpMode", u"REMOVE"}, {u"OpFrequency", u"ALL"}, {u"PatternDefinitions", services}, {u"TargetName", p("services")},
           {u"AidName", u"tGone"}},
          {{u"OpMode", u"INSERT"}, {u"OpPlace", u"BOTTOM"}, {u"PatternDefinitions", services}, {u"TargetName", p("services")},
           {u"AidName", u"tNew"}}});
    // adaptionsDo takes each row's own OpMode rather than forcing one mode.
    run(u"adaptionsDo");
    EXPECT_EQ(read("services"), "ftp\t\t21/tcp\nsmtp\t\t25/tcp\t\tmail\nmyapp\t\t4711/tcp\t\t# our service\n");
}

TEST_F(AdaptionsTest, FrequenciesPlacesAndAlternatives) {
    const std::string lines = "a 1\nb 2\na 3\na 4\nc 5\n";
    // ok says whether the run must return the empty answer or throw EIaOsAdaptions; expected is
    // the file afterwards, which equals `lines` for every case that fails.
    struct {
        const char16_t* mode;
        const char16_t* frequency;
        const char16_t* alternative;
        const char16_t* place;
        const char16_t* key;
        bool ok;
        const char* expected;
    } cases[] = {
        {u"REMOVE", u"FIRST", u"", u"", u"a", true, "b 2\na 3\na 4\nc 5\n"},
        {u"REMOVE", u"LAST", u"", u"", u"a", true, "a 1\nb 2\na 3\nc 5\n"},
        {u"REMOVE", u"ALL", u"", u"", u"a", true, "b 2\nc 5\n"},  // two adjacent equal lines go too
        {u"REMOVE", u"", u"", u"", u"a", false, "a 1\nb 2\na 3\na 4\nc 5\n"},
        {u"REMOVE", u"", u"SKIP", u"", u"a", true, "a 1\nb 2\na 3\na 4\nc 5\n"},
        {u"REPLACE", u"FIRST", u"", u"", u"a", true, "a X\nb 2\na 3\na 4\nc 5\n"},
        {u"REPLACE", u"LAST", u"", u"", u"a", true, "a 1\nb 2\na 3\na X\nc 5\n"},
        {u"REPLACE", u"ALL", u"", u"", u"a", true, "a X\nb 2\na X\na X\nc 5\n"},
        {u"REPLACE", u"", u"", u"", u"a", true, "a X\nb 2\na X\na X\nc 5\n"},
        {u"REPLACE", u"SOME", u"", u"", u"a", false, "a 1\nb 2\na 3\na 4\nc 5\n"},
        {u"REPLACE", u"", u"", u"", u"z", false, "a 1\nb 2\na 3\na 4\nc 5\n"},
        {u"REPLACE", u"", u"INSERT", u"TOP", u"z", true, "z X\na 1\nb 2\na 3\na 4\nc 5\n"},
        {u"REPLACE", u"", u"INSERT", u"BACK", u"z", true, "a 1\nb 2\na 3\na 4\nc 5\nz X\n"},
        {u"REPLACE", u"", u"SKIP", u"", u"z", true, "a 1\nb 2\na 3\na 4\nc 5\n"},
        {u"FIND", u"", u"", u"", u"b", true, "a 1\nb 2\na 3\na 4\nc 5\n"},
        {u"FIND", u"", u"INSERT", u"FRONT", u"z", true, "z X\na 1\nb 2\na 3\na 4\nc 5\n"},
        {u"INSERT", u"", u"", u"", u"a", true, "a 1\nb 2\na 3\na 4\nc 5\na X\n"},  // no check for an equal line
        {u"INSERT", u"", u"", u"TOP", u"b", true, "b X\na 1\nb 2\na 3\na 4\nc 5\n"},
    };
    // A REMOVE with no frequency fails on three matches, but a REPLACE with no frequency changes
    // them all. An unknown frequency (SOME) fails. A key found nowhere fails a REPLACE unless the
    // alternative is SKIP or INSERT; TOP and FRONT put the line first, BACK last. FIND changes
    // nothing when the line is there.
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.mode) + u"/" + c.frequency + u"/" + c.alternative + u"/" + c.place + u" " + c.key));
        // The file is rewritten each round, because earlier cases changed it.
        write("f.conf", lines);
        // The aid is redefined with the case's key; every new or replaced line gets the value "X".
        aid(u"tAid", kKeyValueAid, {{{u"Pattern", kKeyValueLine}, {u":Key:", c.key}, {u":Value:", u"X"}}});
        rows({{{u"OpMode", c.mode},
               {u"OpFrequency", c.frequency},
               {u"OpAlternative", c.alternative},
               {u"OpPlace", c.place},
               {u"PatternDefinitions", kKeyValue},
               {u"TargetName", p("f.conf")},
               {u"AidName", u"tAid"}}});
        if (c.ok) EXPECT_EQ(run(u"adaptionsDo"), u"");
        else EXPECT_THROW(run(u"adaptionsDo"), EIaOsAdaptions);
        // A failed row leaves the file exactly as written.
        EXPECT_EQ(read("f.conf"), c.expected);
    }
}

// REPLACE finds no "listen" line, so INSERTTEMPLATE puts the aid's lines, parsed by kKeyValue, at
// the top.
TEST_F(AdaptionsTest, TemplateAlternativeRunsTheWholeAidThroughTheTopLevel) {
    write("app.conf", "other 1\n");
    aid(u"tBlock", kKeyValueAid, {{{u"Pattern", kKeyValueLine}, {u":Key:", u"listen"}, {u":Value:", u"8080"}}});
    rows({{{u"OpMode", u"REPLACE"}, {u"OpAlternative", u"INSERTTEMPLATE"}, {u"OpPlace", u"TOP"},
           {u"PatternDefinitions", kKeyValue}, {u"TargetName", p("app.conf")}, {u"AidName", u"tBlock"}}});
    run(u"adaptionsDo");
    EXPECT_EQ(read("app.conf"), "listen 8080\nother 1\n");
}

TEST_F(AdaptionsTest, LeftOutAidFieldsKeepTheLinesValuesAndFindLogsTheRow) {
    // The commented pattern splits this line into :Key: "key", :Value: "old" and :Note: " note".
    write("f.conf", "key old # note\n");
    const iastring commented = u"%BOL%:Key: :Value: #:Note:%EOL%";
    aid(u"tAid", {u"Pattern", u":Key:", u":Value:", u":Note:"},
        {{{u"Pattern", commented}, {u":Key:", u"key"}, {u":Value:", u"new"}, {u":Note:", u"value(NOT_NEEDED)"}}});
    // A single pattern without an _OR_ alternative; the one line matches it.
    rows({{{u"OpMode", u"REPLACE"}, {u"PatternDefinitions", commented + u"_WITH_:Key:"}, {u"TargetName", p("f.conf")},
           {u"AidName", u"tAid"}}});
    run(u"adaptionsDo");
    EXPECT_EQ(read("f.conf"), "key new # note\n");
    // at(0) throws if no "Parsing table" line was logged.
    EXPECT_TRUE(logsWith("Parsing table").at(0).find("NOT_NEEDED") == std::string::npos) << "left out, also in the log";
}

// Only "yes" makes the match case-insensitive. With "TRUE" the lowercase aid key finds no line, so
// the REPLACE fails and the file stays. With "yes" the line is found and rewritten with the aid's
// spelling of the key.
TEST_F(AdaptionsTest, CaseFlagsTurnOnOnlyForYes) {
    for (const char16_t* flag : {u"TRUE", u"yes"}) {
        SCOPED_TRACE(quillon::toUtf8(flag));
        write("f.conf", "PermitRootLogin yes\n");
        aid(u"tAid", kKeyValueAid, {{{u"Pattern", kKeyValueLine}, {u":Key:", u"permitrootlogin"}, {u":Value:", u"no"}}});
        rows({{{u"OpMode", u"REPLACE"}, {u"PatternCaseInsensitive", flag}, {u"PatternDefinitions", kKeyValue},
               {u"TargetName", p("f.conf")}, {u"AidName", u"tAid"}}});
        if (iastring(flag) == u"TRUE") {
            EXPECT_THROW(run(u"adaptionsDo"), EIaOsAdaptions);
            EXPECT_EQ(read("f.conf"), "PermitRootLogin yes\n");
        } else {
            run(u"adaptionsDo");
            EXPECT_EQ(read("f.conf"), "permitrootlogin no\n");
        }
    }
}

// The rows have no PatternDefinitions and the aid row no Pattern: replaceStrings uses its built-in
// pattern, in which every :Id: found in a line becomes :Value:. CRLF and a lone 0xff byte pass
// through unchanged.
TEST_F(AdaptionsTest, ReplaceStringsWithTheBuiltInPattern) {
    write("f.txt", "foo bar foo\r\nnothing\n\xff foo\n");
    aid(u"tStrings", {u"Pattern", u":Id:", u":Value:"}, {{{u":Id:", u"foo"}, {u":Value:", u"baz"}}});
    rows({{{u"TargetName", p("f.txt")}, {u"AidName", u"tStrings"}}});
    EXPECT_EQ(run(u"replaceStrings"), u"");
    EXPECT_EQ(read("f.txt"), "baz bar baz\r\nnothing\n\xff baz\n");
    // Only the first line is logged with this text, because the message starts with that line's
    // old content.
    EXPECT_EQ(logsWith("Adapt value of placeholder :LineNew: from foo bar foo").size(), 1u);

    // Nothing left to replace: the row fails under replaceStrings, but the run goes on and
    // ends with the failure message as information, unless BREAKONERROR is ATEND.
    rows({{{u"TargetName", p("f.txt")}, {u"AidName", u"tStrings"}}, {{u"TargetName", p("f.txt")}, {u"AidName", u"tStrings"}}});
    EXPECT_EQ(run(u"replaceStrings"), u"");
    // Row 2 still runs after row 1 failed.
    EXPECT_EQ(logsWith("Proceeding Row[2]").size(), 1u);
    auto failed = messages("osmod.adaptions.failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(has(failed[0], "\"kind\":100"));
    // "atend" is accepted in lowercase: all rows run, then the run throws.
    EXPECT_THROW(run(u"replaceStrings", u"atend"), EIaOsAdaptions);
    // 4 = two rows in each of the two runs that find nothing.
    EXPECT_EQ(logsWith("Nothing replaced.").size(), 4u);
    // Under adaptionsDo the same row is no failure.
    rows({{{u"OpMode", u"REPLACESTRINGS"}, {u"TargetName", p("f.txt")}, {u"AidName", u"tStrings"}}});
    EXPECT_EQ(run(u"adaptionsDo"), u"");
    EXPECT_EQ(read("f.txt"), "baz bar baz\r\nnothing\n\xff baz\n");
}

TEST_F(AdaptionsTest, StringChecksWithSearchListsAndAids) {
    write("app.conf", "user=admin\n# the admin password is set below\npassword=secret\n");
    const std::string before = read("app.conf");
    // ignore holds text cut out before the search, and search holds alternatives joined by _OR_.
    // CHECKIFNOTSTRINGS fails when any alternative is found; CHECKIFSTRINGS fails when none is.
    struct {
        const char16_t* mode;
        const char16_t* ignore;
        const char16_t* search;
        bool ok;
    } cases[] = {
        {u"CHECKIFNOTSTRINGS", u"", u"secret", false},
        {u"CHECKIFNOTSTRINGS", u"", u"letmein_OR_hunter2", true},
        {u"CHECKIFNOTSTRINGS", u"# the admin password", u"password is", true},  // cut out before the search
        {u"CHECKIFNOTSTRINGS", u"", u"password is", false},
        {u"CHECKIFSTRINGS", u"", u"letmein_OR_admin", true},
        {u"CHECKIFSTRINGS", u"", u"letmein", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(iastring(c.mode) + u" ignore " + c.ignore + u" search " + c.search));
        // The file is named as target: a check must leave it as it is.
        rows({{{u"OpMode", c.mode}, {u"TargetName", p("app.conf")}, {u"IgnoreStrings", c.ignore}, {u"SearchStrings", c.search}}});
        if (c.ok) EXPECT_EQ(run(u"adaptionsDo"), u"");
        else EXPECT_THROW(run(u"adaptionsDo"), EIaOsAdaptions);
        EXPECT_EQ(read("app.conf"), before);
    }
    // An aid replaces both lists: its "Ignore" rows are cut out, all others searched.
    aid(u"tWords", {u"Pattern", u":Id:"}, {{{u"Pattern", u"Ignore"}, {u":Id:", u"secret"}}, {{u"Pattern", u"Search"}, {u":Id:", u"hunter2"}}});
    // A SourceName, with no TargetName, is enough for this check; the method gives the mode.
    rows({{{u"SourceName", p("app.conf")}, {u"AidName", u"tWords"}, {u"SearchStrings", u"admin"}}});
    EXPECT_EQ(run(u"checkIfNotStrings"), u"");
    EXPECT_EQ(logsWith("Found value").size(), 3u);
}

// A line whose key names a password keeps its old and new values out of every log line,
// though neither value nor placeholder is named so.
TEST_F(AdaptionsTest, ValuesOfALineNamingAPasswordStayOutOfTheLog) {
    write("app.conf", "db.password=OldSecret1\nuser=x\n");
    const iastringlist keyValue{u"Pattern", u":Key:", u":Value:"};
    // The aid row's Pattern is empty, yet the replace still applies it to the key-value line.
    aid(u"tAid", keyValue, {{{u"Pattern", u""}, {u":Key:", u"db.password"}, {u":Value:", u"NewSecret2"}}});
    const iastring line = u"%BOL%:Key:=:Value:%EOL%";
    // Row 1 finds the line by :Key: alone. Row 2 FINDs by :Key: and :Value: together, so it
    // succeeds only because row 1 already wrote NewSecret2.
    rows({{{u"OpMode", u"REPLACE"}, {u"PatternDefinitions", line + u"_WITH_:Key:_OR_%BOL%:Line:%EOL%"}, {u"TargetName", p("app.conf")},
           {u"AidName", u"tAid"}},
          {{u"OpMode", u"FIND"}, {u"PatternDefinitions", line + u"_WITH_:Key: :Value:_OR_%BOL%:Line:%EOL%"}, {u"TargetName", p("app.conf")},
           {u"AidName", u"tAid"}}});
    EXPECT_EQ(run(u"adaptionsDo"), u"");
    EXPECT_EQ(read("app.conf"), "db.password=NewSecret2\nuser=x\n");
    // Both values show as "*...".
    EXPECT_EQ(logsWith("Replacing :Value:=\\\"*...\\\" by \\\"*...\\\"").size(), 1u);
    EXPECT_EQ(logsWith("Equation of :Key: :Value: succeeded.").size(), 1u);
    // The JSON log lines and the text log file in the test directory are both checked.
    for (const auto& l : logLines()) EXPECT_FALSE(has(l, "Secret")) << l;
    std::ifstream text(at("quillon.log"));
    for (std::string l; std::getline(text, l);) EXPECT_EQ(l.find("Secret"), std::string::npos) << l;
}

// Text outside the lines SplitBegin and SplitEnd mark is no part of the document either.
TEST_F(AdaptionsTest, TextOutsideTheSplitLinesIsCountedInTheLog) {
    // 7 + 12 = 19 bytes. With no "{" or "}" in the file, every byte lies outside the split lines.
    write("app.conf", "keep=1\nimportant=2\n");
    // The mode takes the search list and no aid; only the log count is checked here.
    rows({{{u"OpMode", u"REPLACESTRINGS"}, {u"TargetName", p("app.conf")}, {u"SearchStrings", u"zzz"}, {u"SplitBegin", u"{"},
           {u"SplitEnd", u"}"}}});
    run(u"adaptionsDo");
    EXPECT_EQ(logsWith("19 bytes outside the lines SplitBegin and SplitEnd mark are left out of the document.").size(), 1u);
}

TEST_F(AdaptionsTest, LinesNoPatternMatchesAreCountedInTheLogAndLeftOut) {
    // "# header" matches the pattern (key "#"), and so does "other thing". The empty line does
    // not, so it is dropped from the written file.
    write("f.conf", "# header\nkey value\n\nother thing\n");
    aid(u"tAid", kKeyValueAid, {{{u"Pattern", kKeyValueLine}, {u":Key:", u"key"}, {u":Value:", u"new"}}});
    rows({{{u"OpMode", u"REPLACE"}, {u"PatternDefinitions", kKeyValueLine + u"_WITH_:Key:"}, {u"TargetName", p("f.conf")},
           {u"AidName", u"tAid"}}});
    run(u"adaptionsDo");
    EXPECT_EQ(read("f.conf"), "# header\nkey new\nother thing\n") << "the empty line matches no pattern";
    EXPECT_EQ(logsWith("1 of 4 lines matched no adaption pattern").size(), 1u);
}

}  // namespace
