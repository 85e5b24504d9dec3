// The directory and Java field checks, through the module, with fake `java` programs
// that print chosen version texts.
#include <sys/stat.h>

#include <filesystem>

#include "host/strings.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;
using testing_support::writeFile;
namespace fs = std::filesystem;

// Sets environment variables for a scope and removes them after.
class ScopedEnv {
public:
    // Each variable is set to "0". The CHECK_DISABLE_ALL case still turns checks off with that
    // value, so presence alone decides.
    explicit ScopedEnv(std::vector<std::string> names) : m_names(std::move(names)) {
        for (const auto& n : m_names) setenv(n.c_str(), "0", 1);
    }
    // Variables are removed rather than restored, so any earlier values are lost.
    ~ScopedEnv() {
        for (const auto& n : m_names) unsetenv(n.c_str());
    }

private:
    std::vector<std::string> m_names;
};

class FieldCheckTest : public ModuleTest {
protected:
    // The value bounds how long a fake java may run; AJavaThatDoesNotEndIsStopped expects 2
    // seconds in the log.
    FieldCheckTest() { properties["QUILLON_JAVA_WAIT"] = "2"; }

    // Runs the named class's field check on value with the given row. An empty result means
    // accepted; otherwise it is the text shown to the user.
    static iastring check(const char16_t* cls, const std::string& value, const args_t& row = {}) {
        return checkFieldValue(object(cls), quillon::fromUtf8(value), row);
    }
    // The text a rejection with this message hands to the field.
    static iastring text(const char16_t* id, const iastringlist& params = {}) {
        // Builds the exact dictionary text a rejection with this id and these parameters produces,
        // for direct comparison.
        return CMoObjects::getSimpleMessageDictionary().getMessage(id, params);
    }
    // A Java installation whose bin/java is this shell script body.
    std::string jdk(const std::string& name, const std::string& script) {
        std::string home = dir / name;
        fs::create_directories(home + "/bin");
        writeFile(home + "/bin/java", "#!/bin/sh\n" + script + "\n");
        // owner_all makes the script executable; without execute permission the check cannot run
        // it.
        fs::permissions(home + "/bin/java", fs::perms::owner_all);
        return home;
    }
};

// The dictionary ids whose texts the field checks return on rejection.
const char16_t* const kNoWhiteSpaces = u"ind-rel.ind-os.ind-db.Jexor.NoWhiteSpaces";
const char16_t* const kNotInRootDir = u"ind-rel.ind-os.ind-db.Jexor.NotInRootDir";
const char16_t* const kNotADirectory = u"ind-rel.ind-os.ind-db.Jexor.NotADirectory";
const char16_t* const kDirNotEmpty = u"ind-rel.ind-os.ind-db.Jexor.DirNotEmpty";
const char16_t* const kJavaVersionError = u"ind-rel.ind-os.ind-db.Jexor.JavaVersionError";
const char16_t* const kNoJavaVersion = u"ind-rel.ind-os.ind-db.Jexor.NoJavaVersion";

TEST_F(FieldCheckTest, DirectoryNamesInTheirOrder) {
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "full/sub");
    fs::create_directories(dir / "hidden");
    writeFile(dir / "hidden/.profile", "");
    writeFile(dir / "file", "x");
    // The link points at an empty directory yet is still rejected as not a directory.
    fs::create_directory_symlink(dir / "empty", dir / "link");
    const std::string d = dir.path().string();
    // Order matters: whitespace is rejected before existence is looked at. Relative and
    // other-system paths are not rooted, files and links are not directories, and a dot file makes
    // a directory non-empty. Empty or not-yet-existing directories pass.
    struct {
        std::string value;
        const char16_t* id;  // null: accepted
    } cases[] = {
        {"", u"osmod.check.emptyDirName"},
        {d + "/my dir", kNoWhiteSpaces},  // before anything is looked at
        {"my dir", kNoWhiteSpaces},
        {"relative/dir", kNotInRootDir},
        {"./empty", kNotInRootDir},
        {"C:\\inst", kNotInRootDir},  // drive letters are another system's
        {"\\\\host\\share\\dir", kNotInRootDir},
        {d + "/file", kNotADirectory},
        {d + "/file/sub", kNotADirectory},  // through a file: it can never be made
        {d + "/link", kNotADirectory},
        {d + "/full", kDirNotEmpty},
        {d + "/hidden", kDirNotEmpty},  // a dot file counts
        {d + "/empty", nullptr},
        {d + "/empty/", nullptr},
        {d + "/new", nullptr},  // not there yet: the installation makes it
        {d + "/new/deeper/still", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // With an id, the expected result is that id's text; with null, it is empty.
        EXPECT_EQ(check(u"CIaOsCheckNode", c.value), c.id ? text(c.id) : iastring());
    }
    // A rejection is logged as a warning: the user is asked again, nothing failed.
    auto logged = messages("ind-rel.ind-os.ind-db.Jexor.DirNotEmpty");
    // DirNotEmpty is logged twice, once for full and once for hidden, both as kind 102.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(has(logged[0], R"("kind":102)")) << logged[0];
    EXPECT_EQ(messages("osmod.check.emptyDirName").size(), 1u);
}

TEST_F(FieldCheckTest, CheckSwitchesAcceptEveryValue) {
    // A class's CHECK_DISABLE_ variable or CHECK_DISABLE_ALL turns checks off. CHECK_ENABLE_ for
    // that class overrides ALL, while enabling another class does not, and MODULE_ variables
    // change nothing.
    struct {
        std::vector<std::string> set;
        bool checks;
    } cases[] = {
        {{}, true},
        {{"CHECK_DISABLE_CIaOsCheckNode"}, false},
        {{"CHECK_DISABLE_ALL"}, false},
        {{"CHECK_DISABLE_ALL", "CHECK_ENABLE_CIaOsCheckNode"}, true},
        {{"CHECK_DISABLE_ALL", "CHECK_ENABLE_CIaOsCheckJava"}, false},
        {{"CHECK_DISABLE_CIaOsCheckJava"}, true},
        {{"MODULE_DISABLE_ALL"}, true},  // the module's switches are not the checks'
        {{"MODULE_DISABLE_CIaOsCheckNode"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.set));
        ScopedEnv env(c.set);
        // "relative" is always rejected when checking runs, so an empty result means the check was
        // switched off.
        EXPECT_EQ(check(u"CIaOsCheckNode", "relative").empty(), !c.checks);
    }
    ScopedEnv env({"CHECK_DISABLE_CIaOsCheckJava"});
    // With the Java check disabled, a home holding no java is accepted even against minimum 99.
    EXPECT_EQ(check(u"CIaOsCheckJava", dir / "no-java", {{u"JAVA_MIN_VERSION", u"99"}}), u"");
}

TEST_F(FieldCheckTest, JavaVersionsAgainstTheMinimum) {
    // Worked examples: "1.8.0_292" against "1.8.1" is reported as "1.8.0", without the part after
    // "_". "11.0.2" against "11.0.20" compares 2 with 20 and rejects. "2.10" beats "2.9". A first
    // part beyond 64 bits still beats 100.
    struct {
        const char* script;   // bin/java
        const char* minimum;  // JAVA_MIN_VERSION
        const char* found;    // null: accepted; "": no version; else the version the rejection names
    } cases[] = {
        // Java 9 and later: a first release has no dot in its quoted version.
        {R"(echo 'openjdk version "17" 2021-09-14' >&2)", "11.0.20", nullptr},
        {R"(echo 'openjdk version "17" 2021-09-14' >&2)", "17", nullptr},
        {R"(echo 'openjdk version "17" 2021-09-14' >&2)", "17.0.1", "17"},
        {R"(echo 'openjdk version "17" 2021-09-14' >&2; echo 'OpenJDK Runtime (build 17+35-2724)' >&2)", "18", "17"},
        {R"(echo 'openjdk version "21-ea" 2023-09-19' >&2)", "21", nullptr},
        {R"(echo 'openjdk version "17.0.1" 2021-10-19' >&2)", "17.0.1", nullptr},
        {R"(echo 'java version "1.8.0_292"' >&2)", "1.8.0", nullptr},
        {R"(echo 'java version "1.8.0_292"' >&2)", "1.8.1", "1.8.0"},
        {R"(echo 'java version "1.8.0_292"' >&2)", "11", "1.8.0"},
        {R"(echo 'java version "1.4.2_05"' >&2)", "1.4.1", nullptr},
        {R"(echo 'java version "1.4.2_05"' >&2)", "1.5.0", "1.4.2"},
        // A bare dotted number on stdout: numbers, not texts, are compared.
        {"echo 11.0.2", "1.8.0", nullptr},
        {"echo 11.0.2", "11.0.20", "11.0.2"},
        {"echo 11.0.2", "11.0.2", nullptr},
        {"echo 'release 2.10 ready'", "2.9", nullptr},
        {"echo 99999999999999999999.1", "100", nullptr},
        // An option line with dotted names before the version line.
        {R"(echo 'Picked up JAVA_TOOL_OPTIONS: -Dfile.encoding=UTF-8 -Dx=1.2' >&2; echo 'openjdk version "21" 2023-09-19' >&2)",
         "17", nullptr},
        {R"(echo 'openjdk version "17" 2021-09-14' >&2)", "", nullptr},  // no minimum
        // No version: silent, words, a dot without numbers, a program that waits for input.
        {"true", "1.0", ""},
        {"echo 'this is not a version'", "1.0", ""},
        {"echo 'version 1. or .2'", "1.0", ""},
        {"cat", "1.0", ""},
        {"exit 3", "", ""},
    };
    // n gives each case its own home directory, so no script is overwritten while another case
    // uses it.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " / minimum " + c.minimum);
        std::string home = jdk("jdk" + std::to_string(n++), c.script);
        iastring minimum = quillon::fromUtf8(c.minimum);
        iastring expected;
        // An empty found expects NoJavaVersion; any other found expects JavaVersionError with
        // found and then the minimum.
        if (c.found && !*c.found) expected = text(kNoJavaVersion);
        else if (c.found) expected = text(kJavaVersionError, {quillon::fromUtf8(c.found), minimum});
        EXPECT_EQ(check(u"CIaOsCheckJava", home, {{u"JAVA_MIN_VERSION", minimum}}), expected);
    }
    auto rejected = messages("ind-rel.ind-os.ind-db.Jexor.JavaVersionError");
    ASSERT_FALSE(rejected.empty());
    // The first rejection logged is "17" against "17.0.1", as kind 102, with the found version
    // before the minimum.
    EXPECT_TRUE(has(rejected[0], R"("kind":102,"id":"ind-rel.ind-os.ind-db.Jexor.JavaVersionError","params":["17","17.0.1"])"))
        << rejected[0];
}

TEST_F(FieldCheckTest, JavaHomesThatHoldNoJava) {
    fs::create_directories(dir / "nojava/bin");
    // The script here exists but has lost its execute permission.
    std::string notExecutable = jdk("plain", "echo 'java version \"1.8.0\"'");
    fs::permissions(notExecutable + "/bin/java", fs::perms::owner_read | fs::perms::owner_write);
    struct {
        std::string home;
        const char16_t* id;
    } cases[] = {
        {"", u"osmod.check.emptyDirName"},  // never the root's /bin/java
        {dir / "nojava", kNoJavaVersion},
        {dir / "missing", kNoJavaVersion},
        {notExecutable, kNoJavaVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        EXPECT_EQ(check(u"CIaOsCheckJava", c.home, {{u"JAVA_MIN_VERSION", u"1.0"}}), text(c.id));
    }
    int notRun = 0;
    for (const auto& l : logLines()) notRun += has(l, "The Java program could not be run: execve(");
    // Three of the four cases try execve and fail. The empty home is rejected as an empty name
    // before anything is run.
    EXPECT_EQ(notRun, 3);
}

TEST_F(FieldCheckTest, JavaHomeWithOrWithoutSeparatorAtTheEnd) {
    // The script records its own $0. With or without a trailing separator, the program run is home
    // + "/bin/java" exactly.
    std::string home = jdk("jdk", R"(echo "$0" > "$(dirname "$0")/ran"; echo 'java version "1.8.0"' >&2)");
    for (const std::string& value : {home, home + "/"}) {
        SCOPED_TRACE(value);
        // Removing the record first keeps the second pass from reading the first pass's file.
        fs::remove(home + "/bin/ran");
        EXPECT_EQ(check(u"CIaOsCheckJava", value, {{u"JAVA_MIN_VERSION", u"1.8"}}), u"");
        EXPECT_EQ(testing_support::readFile(home + "/bin/ran"), home + "/bin/java\n");
    }
}

TEST_F(FieldCheckTest, AJavaThatDoesNotEndIsStopped) {
    // QUILLON_JAVA_WAIT is 2 seconds here. What came before the stop still counts.
    std::string silent = jdk("silent", "exec sleep 60");
    // A java that prints nothing and never ends is stopped and yields no version.
    EXPECT_EQ(check(u"CIaOsCheckJava", silent, {{u"JAVA_MIN_VERSION", u"1.0"}}), text(kNoJavaVersion));
    std::string talking = jdk("talking", "echo 'java version \"1.8.0\"' >&2; exec sleep 60");
    // Output printed before the stop still counts, so "1.8.0" is accepted.
    EXPECT_EQ(check(u"CIaOsCheckJava", talking, {{u"JAVA_MIN_VERSION", u"1.8"}}), u"");
    // It ended, but left something behind that holds its output open.
    std::string leaving = jdk("leaving", "echo 'java version \"1.8.0\"' >&2; sleep 60 &");
    // This java itself ends while a background sleep keeps its output open. The version is still
    // read, and no stop is logged for it.
    EXPECT_EQ(check(u"CIaOsCheckJava", leaving, {{u"JAVA_MIN_VERSION", u"1.8"}}), u"");
    int stopped = 0;
    for (const auto& l : logLines()) stopped += has(l, "-version did not end within 2 seconds and was stopped.");
    // Only silent and talking were stopped, so the stop line appears twice.
    EXPECT_EQ(stopped, 2);
}

TEST_F(FieldCheckTest, CompilerAndBadRowValues) {
    std::string jre = jdk("jre", "echo 'openjdk version \"17\"' >&2");
    std::string full = jdk("full", "echo 'openjdk version \"17\"' >&2");
    // An empty javac file is enough for CHECKJAVAC yes to pass on full.
    writeFile(full + "/bin/javac", "");
    struct {
        std::string home;
        args_t row;
        iastring expected;
    } cases[] = {
        {full, {{u"CHECKJAVAC", u"yes"}}, u""},
        {jre, {{u"CHECKJAVAC", u"no"}}, u""},
        {jre, {{u"CHECKJAVAC", u""}}, u""},  // not asked for
        {jre, {}, u""},
        {jre, {{u"CHECKJAVAC", u"TRUE"}},
         text(u"utlmod.syslibCallFailed", {quillon::fromUtf8("lstat(" + jre + "/bin/javac): No such file or directory")})},
        {jre, {{u"CHECKJAVAC", u"maybe"}}, text(u"utlmod.boolRequired", {u"CHECKJAVAC", u"maybe", u"CIaOsCheckJava::checkField"})},
        {jre, {{u"JAVA_MIN_VERSION", u"eleven"}},
         text(u"utlmod.badArgumentType", {u"JAVA_MIN_VERSION", u"eleven", u"CIaOsCheckJava::checkField"})},
        {jre, {{u"JAVA_MIN_VERSION", u"11..2"}},
         text(u"utlmod.badArgumentType", {u"JAVA_MIN_VERSION", u"11..2", u"CIaOsCheckJava::checkField"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home + " " + quillon::toUtf8(row_to_iastring(c.row)));
        EXPECT_EQ(check(u"CIaOsCheckJava", c.home, c.row), c.expected);
    }
}

}  // namespace
