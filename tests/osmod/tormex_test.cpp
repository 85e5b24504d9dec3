// CIaOsTORMEX through the module, with a stand-in for the archive tool in a temporary
// QUILLON_EXE_DIR; one test runs the real tool when it is built.
#include <sys/wait.h>

#include <gmock/gmock.h>

#include "host/sy/filesystem.h"
#include "osmod/iaxxhmodif.h"
#include "osmod/runas_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test drives CIaOsTORMEX only through the module call, so return texts, exceptions, log
// lines and messages are the ones the module itself produces.
class TormexTest : public runas_test::RunAsFixture {
protected:
    void SetUp() override {
        RunAsFixture::SetUp();
        std::filesystem::create_directory(at("bin"));
        ::chmod(at("bin").c_str(), 0777);  // the stand-in, run as nobody, records there
        // The module looks for its tool under this directory, at bin/tormex, as the
        // applicationNotFound and succeeded messages show.
        CMoObjects::getPropertyManager().setProperty(u"QUILLON_EXE_DIR", p("bin"));
    }

    // The stand-in: records its arguments and user, prints `output` and exits with `code`.
    void tool(const std::string& output, int code = 0) {
        // The quoted heredoc makes the shell print output literally, with no expansion of quotes
        // or dollar signs; output must end in a newline (or be empty), otherwise the closing
        // OUTPUT marker lands on the last line and the script never ends its text.
        write("bin/tormex",
              "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\nid -u > \"$d/uid\"\n"
              "cat <<'OUTPUT'\n" + output + "OUTPUT\nexit " + std::to_string(code) + "\n",
              0755);
    }
    // The script prints each argument on a line of its own, so this returns argv after the program
    // name; an argument holding a newline would come back split.
    std::vector<std::string> toolArgs() {
        std::vector<std::string> out;
        std::istringstream in(read("bin/args"));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    iastring extract(args_t args) { return call(u"CIaOsTORMEX", u"extract", args); }
    // The lines that came after the first `count`.
    static std::vector<std::string> since(const std::vector<std::string>& lines, std::size_t count) {
        // The count is clamped to the size, so a count past the end gives an empty list rather
        // than an iterator past end; for 3 lines and count 5 the result is empty.
        return {lines.begin() + std::ptrdiff_t(std::min(count, lines.size())), lines.end()};
    }
    // The node's ACL in the short text form.
    std::string aclOf(const std::string& rel) {
        ISyFileSystem& fs = CMoObjects::getSyslibFactory().getFileSystem();
        // The short text form holds entries such as ":nobody:rw-", which the permission tests
        // search for.
        return quillon::toUtf8(fs.getNode(*fs.makePath(p(rel)))->getACL()->toString(FSACL::COMPATIBLE_FILE));
    }
};

// A Condition that is not a boolean throws before anything runs, "false" returns "false" with no
// tool run and no log file, and an ArchiveName of only blanks counts as empty and fails with a
// kind 103 message.
TEST_F(TormexTest, BadArgumentsAndAFalseConditionRunNothing) {
    tool("x f\n");
    EXPECT_THROW(extract({{u"ArchiveName", u"a.arc"}, {u"Condition", u"maybe"}}), EBadModuleArgumentType);
    EXPECT_FALSE(there("bin/args"));

    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}, {u"Condition", u"false"}}), u"false");
    EXPECT_FALSE(there("bin/args"));
    EXPECT_FALSE(there("a.arc.log"));
    EXPECT_EQ(logsWith("Condition is false. Nothing todo.").size(), 1u);

    EXPECT_THROW(extract({{u"ArchiveName", u" "}}), EIaOsTORMEX);
    EXPECT_FALSE(there("bin/args"));
    auto empty = messages("osmod.parameterEmpty");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(has(empty[0], R"("kind":103,"id":"osmod.parameterEmpty","params":["ArchiveName"])")) << empty[0];
}

// A missing tool is not thrown: it returns "false" with a kind 102 message naming the full path
// the module looked for.
TEST_F(TormexTest, MissingToolIsAWarningAndFalse) {
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}}), u"false");
    auto notFound = messages("osmod.applicationNotFound");
    ASSERT_EQ(notFound.size(), 1u);
    EXPECT_TRUE(has(notFound[0], "\"kind\":102")) << notFound[0];
    EXPECT_TRUE(has(notFound[0], "\"params\":[\"" + at("bin/tormex") + "\"]")) << notFound[0];

    // A directory of that name is no tool either, and neither is a link to nowhere.
    std::filesystem::create_directory(at("bin/tormex"));
    // A directory at the tool's path is treated like a missing tool.
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}}), u"false");
    std::filesystem::remove(at("bin/tormex"));
    std::filesystem::create_symlink(at("bin/missing"), at("bin/tormex"));
    // The link exists but points nowhere, and that also returns "false".
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}}), u"false");
}

// The cases show how the command line is built: "-xvgf", the archive name with a comma added
// unless it already holds one or OldArchiveType is "yes", "-R" with the target ("." when none or
// empty), then ExtractFiles, then AddOptions split at the separator ("@" unless ArgumentSeparator
// says otherwise). The log file is named after the archive's last path part plus ".log", unless
// LogFile names it.
TEST_F(TormexTest, CommandLinesAndLogFiles) {
    struct {
        args_t args;
        std::vector<std::string> argv;
        std::string log;
    } cases[] = {
        {{{u"ArchiveName", u"a.arc"}}, {"-xvgf", "a.arc,", "-R", "."}, "a.arc.log"},
        {{{u"ArchiveName", u"in\\sub/b.tar"}, {u"TargetDirectory", u"out"}}, {"-xvgf", "in\\sub/b.tar,", "-R", "out"}, "b.tar.log"},
        {{{u"ArchiveName", u"a.tar,b.tar"}}, {"-xvgf", "a.tar,b.tar", "-R", "."}, "a.tar,b.tar.log"},
        {{{u"ArchiveName", u"a.arc"}, {u"OldArchiveType", u"yes"}}, {"-xvgf", "a.arc", "-R", "."}, "a.arc.log"},
        {{{u"ArchiveName", u"a.arc"}, {u"ExtractFiles", u"docs/*"}, {u"AddOptions", u"--one@--two"}, {u"LogFile", u"my.log"}},
         {"-xvgf", "a.arc,", "-R", ".", "docs/*", "--one", "--two"},
         "my.log"},
        {{{u"ArchiveName", u"a b.arc"}, {u"ArgumentSeparator", u"#"}, {u"TargetDirectory", u"t d"}},
         {"-xvgf", "a b.arc,", "-R", "t d"},
         "a b.arc.log"},
        {{{u"ArchiveName", u"a.arc"}, {u"TargetDirectory", u""}}, {"-xvgf", "a.arc,", "-R", "."}, "a.arc.log"},
    };
    tool("tormex: reading\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log + " " + c.argv[1]);
        // Each case removes its log first, so the read below sees this run's output and not an
        // earlier case's log file.
        std::filesystem::remove(at(c.log));
        EXPECT_EQ(extract(c.args), u"true");
        EXPECT_THAT(toolArgs(), ElementsAreArray(c.argv));
        EXPECT_EQ(read(c.log), "tormex: reading\n");
    }
    // Across all seven cases this line is logged exactly once.
    EXPECT_EQ(logsWith("No target directory given. Current directory will be used.").size(), 1u);
    auto succeeded = messages("osmod.tormex.succeeded");
    ASSERT_EQ(succeeded.size(), std::size(cases));
    // The succeeded message carries the tool's path and the arguments joined with "@".
    EXPECT_TRUE(has(succeeded[0], "\"params\":[\"" + at("bin/tormex") + "\",\"-xvgf@a.arc,@-R@.\"]")) << succeeded[0];
}

// A log file already there is kept as "a.arc.log.~1~" before the new one is written. Only "x "
// lines reach the program log, as "Extracting..." lines; every line goes into the log file.
TEST_F(TormexTest, OutputLinesGoToTheLogFileAndOldLogsAreKept) {
    write("a.arc.log", "earlier run\n");
    write("out/dir/file", "");
    write("out/top.txt", "");
    const std::string output = "tormex: reading a.arc\nx dir/file\nx top.txt\nsome note\n";
    tool(output);
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}, {u"TargetDirectory", u"out"}}), u"true");
    EXPECT_EQ(read("a.arc.log"), output);
    EXPECT_EQ(read("a.arc.log.~1~"), "earlier run\n");
    EXPECT_EQ(logsWith("Extracting... dir/file").size(), 1u);
    EXPECT_EQ(logsWith("Extracting... top.txt").size(), 1u);
    EXPECT_TRUE(logsWith("some note").empty()) << "only the log file holds other lines";

    // A log file name that holds a directory: the extraction goes on without its log.
    std::filesystem::create_directory(at("b.arc.log"));
    // When a directory stands where the log file should go, the extraction still returns "true";
    // one "Problems while writing logfile" line is logged and nothing is written inside that
    // directory.
    EXPECT_EQ(extract({{u"ArchiveName", u"b.arc"}, {u"TargetDirectory", u"out"}}), u"true");
    EXPECT_TRUE(std::filesystem::is_empty(at("b.arc.log")));
    EXPECT_EQ(logsWith("Problems while writing logfile").size(), 1u);
}

// Each row gives the success list (null leaves the parameter out), the error list, the exit code
// and the outcome. For example, "0 1" with code 1 is a success, and code 5 with success "0" and
// error "3" succeeds with no judgement logged.
TEST_F(TormexTest, ReturnCodesAreJudgedByTheCodeLists) {
    struct {
        const char16_t* success;  // null: the default "0"
        const char16_t* error;
        int code;
        bool ok;
        const char* line;  // the judgement logged, "" for none
    } cases[] = {
        {nullptr, u"", 0, true, "ProgramReturnCode='0' means success."},
        {nullptr, u"", 1, false, "ProgramReturnCode='1' means error."},
        {u"0 1", u"", 1, true, "ProgramReturnCode='1' means success."},
        {u"0 1", u"", 2, false, "ProgramReturnCode='2' means error."},
        {u"", u"3", 3, false, "ProgramReturnCode='3' means error."},
        {u"", u"3", 0, true, "ProgramReturnCode='0' means success."},
        {u"0", u"3", 5, true, ""},
        {u"", u"", 5, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " success list " + (c.success ? quillon::toUtf8(c.success) : "default") +
                     " error list " + quillon::toUtf8(c.error));
        tool("x f\n", c.code);
        args_t args{{u"ArchiveName", u"a.arc"}, {u"ProgramErrorCodes", c.error}};
        if (c.success) args[u"ProgramSuccessCodes"] = c.success;
        // Logs and messages pile up across the loop, so this iteration's entries are counted from
        // these marks with since().
        const auto judgedBefore = logsWith("ProgramReturnCode=").size();
        const auto errorsBefore = messages("osmod.tormex.errorcode").size();
        const auto succeededBefore = messages("osmod.tormex.succeeded").size();
        if (c.ok) EXPECT_EQ(extract(args), u"true");
        else EXPECT_THROW(extract(args), EIaOsTORMEX);
        const auto judged = since(logsWith("ProgramReturnCode="), judgedBefore);
        if (*c.line) {
            ASSERT_EQ(judged.size(), 1u);
            EXPECT_TRUE(has(judged[0], c.line)) << judged[0];
        } else {
            EXPECT_TRUE(judged.empty());
        }
        const auto errors = since(messages("osmod.tormex.errorcode"), errorsBefore);
        ASSERT_EQ(errors.size(), c.ok ? 0u : 1u);
        EXPECT_EQ(messages("osmod.tormex.succeeded").size() - succeededBefore, c.ok ? 1u : 0u);
        if (!c.ok) {
            // The errorcode message carries the exit code and the command line joined with "@".
            EXPECT_TRUE(has(errors[0], "\"params\":[\"" + std::to_string(c.code) + "\",\"-xvgf@a.arc,@-R@.\"]")) << errors[0];
        }
    }
}

// When the tool fails, no permission is set, and the message id names the first permission step
// left undone: the files step when Permission is given, the target step when only TargetPermission
// is.
TEST_F(TormexTest, AFailedExtractionSetsNoPermissionAndNamesTheStepNotDone) {
    struct {
        args_t args;
        const char* id;
    } cases[] = {
        {{{u"Permission", u"(nobody,USER,+rw)"}, {u"TargetPermission", u"(nobody,USER,+rx)"}},
         "osmod.tormex.errorcodeFilesPermission"},
        {{{u"TargetPermission", u"(nobody,USER,+rx)"}}, "osmod.tormex.errorcodeTargetPermission"},
    };
    write("out/f", "");
    const std::string before = aclOf("out/f"), beforeTarget = aclOf("out");
    tool("x f\n", 2);
    // Each case is copied by value so the shared archive and target arguments can be added to it.
    for (auto c : cases) {
        SCOPED_TRACE(c.id);
        c.args[u"ArchiveName"] = u"a.arc";
        c.args[u"TargetDirectory"] = u"out";
        EXPECT_THROW(extract(c.args), EIaOsTORMEX);
        auto failed = messages(c.id);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_TRUE(has(failed[0], R"("kind":103,"id":")" + std::string(c.id) + R"(","params":["2","-xvgf@a.arc,@-R@out"])"))
            << failed[0];
        // Both the target's ACL and its file's ACL match their state before the run.
        EXPECT_EQ(aclOf("out/f"), before);
        EXPECT_EQ(aclOf("out"), beforeTarget);
    }
}

// An exit code of 255 and a file that cannot be executed both throw and send a kind 103
// applicationNotFoundError message, and neither sets the Permission on the files in the target.
TEST_F(TormexTest, AToolThatCannotRunIsAFailure) {
    write("out/f", "");
    const std::string before = aclOf("out/f");
    const args_t args{{u"ArchiveName", u"a.arc"}, {u"TargetDirectory", u"out"}, {u"Permission", u"(nobody,USER,+rw)"}};
    // 255: the tool did not start; a file that is no program cannot start at all.
    tool("x f\n", 255);
    EXPECT_THROW(extract(args), EIaOsTORMEX);
    // Mode 0644 with no shebang line, so the start itself fails.
    write("bin/tormex", "not a program", 0644);
    EXPECT_THROW(extract(args), EIaOsTORMEX);

    auto notStarted = messages("osmod.applicationNotFoundError");
    ASSERT_EQ(notStarted.size(), 2u);
    for (const auto& m : notStarted) EXPECT_TRUE(has(m, R"("kind":103)")) << m;
    // Exactly one of the two runs logs the execve failure with the tool's path.
    EXPECT_EQ(logsWith("could not be started: execve(" + at("bin/tormex")).size(), 1u);
    EXPECT_TRUE(messages("osmod.tormex.succeeded").empty());
    EXPECT_EQ(aclOf("out/f"), before) << "a tool that did not run extracted nothing to set permissions on";
}

// With TargetSaveVersion "yes", an existing target is kept as "out.~1~" with its contents. A
// target that does not exist yet gets no version, and the current directory, used when no target
// is given, is never versioned; a log line says so.
TEST_F(TormexTest, VersionsOfTheTargetDirectory) {
    write("out/kept", "v1");
    tool("");
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}, {u"TargetDirectory", u"out"}, {u"TargetSaveVersion", u"yes"}}), u"true");
    EXPECT_EQ(read("out.~1~/kept"), "v1");
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}, {u"TargetDirectory", u"new"}, {u"TargetSaveVersion", u"yes"}}), u"true");
    EXPECT_FALSE(there("new.~1~"));
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"}, {u"TargetSaveVersion", u"yes"}}), u"true");
    EXPECT_EQ(logsWith("Last version of current directory will NOT be saved.").size(), 1u);
}

// TargetPermission goes on the target and Permission on each entry the tool lists with "x ",
// directories included. Files the tool did not list keep their ACL. For a listed symlink the
// target file outside stays unchanged, and one "keeps its permissions" line is logged.
TEST_F(TormexTest, PermissionsOnTheTargetAndEveryExtractedFile) {
    write("out/dir/file", "");
    write("out/top.txt", "");
    write("out/untouched", "");
    write("outside", "");
    std::filesystem::create_symlink(at("outside"), at("out/link"));
    const std::string outsideBefore = aclOf("outside"), untouchedBefore = aclOf("out/untouched");
    tool("x dir/\nx dir/file\nx top.txt\nx link\n");
    EXPECT_EQ(extract({{u"ArchiveName", u"a.arc"},
                       {u"TargetDirectory", u"out"},
                       {u"TargetPermission", u"(nobody,USER,+rx)"},
                       {u"Permission", u"(nobody,USER,+rw)"}}),
              u"true");
    EXPECT_THAT(aclOf("out"), HasSubstr(":nobody:r-x"));
    EXPECT_THAT(aclOf("out/dir"), HasSubstr(":nobody:rw-"));
    EXPECT_THAT(aclOf("out/dir/file"), HasSubstr(":nobody:rw-"));
    EXPECT_THAT(aclOf("out/top.txt"), HasSubstr(":nobody:rw-"));
    EXPECT_EQ(aclOf("out/untouched"), untouchedBefore) << "only what the tool extracted";
    EXPECT_EQ(aclOf("outside"), outsideBefore) << "a link's target is never changed";
    EXPECT_EQ(logsWith("keeps its permissions").size(), 1u);
}

// An entry through a symlinked directory, one with ".." that climbs out, and an absolute path each
// make the extraction throw. Nothing outside the target changes, and each failure message names
// the permission and the entry.
TEST_F(TormexTest, PermissionsNeverReachOutsideTheTarget) {
    write("out/f", "");
    write("elsewhere/f", "");
    write("outside", "");
    std::filesystem::create_symlink(at("elsewhere"), at("out/linkdir"));
    const std::string before = aclOf("elsewhere/f"), outsideBefore = aclOf("outside");
    for (const char* line : {"x linkdir/f", "x ../outside", "x dir/../../outside", "x " /* absolute */}) {
        // The absolute entry is built at run time because the temporary directory's path is known
        // only then.
        std::string entry = std::string(line) == "x " ? "x " + at("outside") : line;
        SCOPED_TRACE(entry);
        tool("x f\n" + entry + "\n");
        EXPECT_THROW(extract({{u"ArchiveName", u"a.arc"}, {u"TargetDirectory", u"out"}, {u"Permission", u"(nobody,USER,+rw)"}}),
                     EIaOsTORMEX);
        EXPECT_EQ(aclOf("elsewhere/f"), before);
        EXPECT_EQ(aclOf("outside"), outsideBefore);
        const auto failed = messages("osmod.tormex.changePermissionFilesFailed");
        ASSERT_FALSE(failed.empty());
        EXPECT_TRUE(has(failed.back(), "(nobody,USER,+rw)")) << failed.back();
        // substr(2) drops the "x " prefix, leaving the path as the tool printed it.
        EXPECT_TRUE(has(failed.back(), entry.substr(2))) << failed.back();
    }
    // A permission string that does not parse fails the same way, before any change.
    tool("x f\n");
    const std::string fileBefore = aclOf("out/f");
    // "(nobody,+rw)" lacks the USER field that the other permission strings carry.
    EXPECT_THROW(extract({{u"ArchiveName", u"a.arc"}, {u"TargetDirectory", u"out"}, {u"Permission", u"(nobody,+rw)"}}),
                 EIaOsTORMEX);
    EXPECT_EQ(aclOf("out/f"), fileBefore);
    // Four messages come from the loop and one from the permission string that does not parse.
    EXPECT_EQ(messages("osmod.tormex.changePermissionFilesFailed").size(), 5u);
}

TEST_F(TormexTest, RunsAsAnotherUserWithItsPassword) {
    // Switching to the nobody account needs root, so the test is skipped otherwise.
    if (!canRunAsNobody()) GTEST_SKIP() << "running as nobody needs root";
    tool("x f\n");
    const args_t asNobody{{u"ArchiveName", u"a.arc"}, {u"User", u"nobody"}, {u"Password", quillon::fromUtf8(runas_test::kCanary)}};
    EXPECT_EQ(extract(asNobody), u"true");
    EXPECT_EQ(read("bin/uid"), std::to_string(nobodyUid) + "\n");

    std::filesystem::remove(at("bin/uid"));
    args_t wrong = asNobody;
    wrong[u"Password"] = u"not-the-password";
    // A wrong password throws before the tool starts: bin/uid was removed above and stays absent.
    // Neither the right nor the wrong password appears in any log.
    EXPECT_THROW(extract(wrong), EIaOsTORMEX);
    EXPECT_FALSE(there("bin/uid"));
    EXPECT_EQ(logsWith("password does not match").size(), 1u);
    const std::string logs = allLogs();
    EXPECT_THAT(logs, Not(HasSubstr(runas_test::kCanary)));
    EXPECT_THAT(logs, Not(HasSubstr("not-the-password")));
}

TEST_F(TormexTest, APreviewExtractsNothing) {
    tool("x f\n");
    write("a.tar", "");
    // A preview opens the key database read-only, so it must already exist; this call makes sure
    // of that before the switch.
    kdb().tableExists(u"tOS_NODES");  // a preview opens the key database read-only: it must be there
    // Every registered instance is destroyed before the configuration changes to preview.
    for (auto* f : CClassRegistry::instance().all()) f->destroyInstance();
    CHostConfig preview = CMoObjects::config();
    preview.preview = true;
    CMoObjects::configure(preview);
    // The tool directory is set again after the switch to the preview configuration.
    CMoObjects::getPropertyManager().setProperty(u"QUILLON_EXE_DIR", p("bin"));

    ::testing::internal::CaptureStdout();
    // In preview the module runs nothing and creates nothing. It prints one plan line per call to
    // stdout: "~" for what it would do, "!" for a problem. Each call still returns "true", even
    // for a missing archive or an empty name.
    EXPECT_EQ(extract({{u"ArchiveName", u"a.tar"}, {u"TargetDirectory", u"out"}, {u"Permission", u"(nobody,USER,+r)"}}), u"true");
    EXPECT_EQ(extract({{u"ArchiveName", u"a.tar,missing.tar"}}), u"true");
    EXPECT_EQ(extract({{u"ArchiveName", u""}}), u"true");
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> plans;
    for (std::string l; std::getline(out, l);) plans.push_back(l);
    EXPECT_FALSE(there("bin/args"));
    EXPECT_FALSE(there("out"));
    EXPECT_FALSE(there("a.tar.log"));
    EXPECT_THAT(plans, ElementsAre("~ CIaOsTORMEX row 0 EXTRACT a.tar: would extract into out: " + at("bin/tormex") +
                                       " -xvgf@a.tar,@-R@out, then set (nobody,USER,+r) on every extracted file",
                                   "! CIaOsTORMEX row 0 EXTRACT a.tar,missing.tar: the archive missing.tar is not there",
                                   "! CIaOsTORMEX row 0 EXTRACT : The parameter ArchiveName is empty."));
}

// The real archive tool, when it is built beside quillon.
TEST_F(TormexTest, EndToEndWithTheArchiveTool) {
    // KESTRUM_BUILD_DIR comes from the build; without an executable tool there the test is
    // skipped.
    const std::string real = KESTRUM_BUILD_DIR "/bin/tormex";
    if (::access(real.c_str(), X_OK) != 0) GTEST_SKIP() << real << " is not built";
    std::filesystem::copy_file(real, at("bin/tormex"));
    write("src/app/bin/run.sh", "#!/bin/sh\n", 0755);
    write("src/app/README", "demo\n");
    write("sentinel", "unchanged\n");
    // The archive is built with the system tar, rooted at src so its entries start with "app/".
    ASSERT_EQ(std::system(("tar -czf " + at("app.tar.gz") + " -C " + at("src") + " app").c_str()), 0);
    // Its first entry climbs out of the target to the sentinel.
    const std::string evil = "import io, tarfile\n"
                             "with tarfile.open('" + at("evil.tar.gz") + "', 'w:gz') as t:\n"
                             "    data = b'replaced\\n'\n"
                             "    info = tarfile.TarInfo('../sentinel'); info.size = len(data)\n"
                             "    t.addfile(info, io.BytesIO(data))\n";
    write("evil.py", evil);
    // The script writes an archive whose only entry is "../sentinel", a path that climbs out of
    // the target.
    ASSERT_EQ(std::system(("python3 " + at("evil.py")).c_str()), 0);

    EXPECT_EQ(extract({{u"ArchiveName", p("app.tar.gz")}, {u"TargetDirectory", u"out"}, {u"Permission", u"(nobody,USER,+r)"}}),
              u"true");
    EXPECT_EQ(read("out/app/README"), "demo\n");
    // run.sh is extracted with some permission bits.
    EXPECT_TRUE(std::filesystem::status(at("out/app/bin/run.sh")).permissions() != std::filesystem::perms::none);
    EXPECT_THAT(aclOf("out/app/README"), HasSubstr(":nobody:r"));
    EXPECT_EQ(logsWith("Extracting... app/README").size(), 1u);

    // The tool's failure on the climbing entry surfaces as an errorcode message. The sentinel
    // outside the target keeps its text.
    EXPECT_THROW(extract({{u"ArchiveName", p("evil.tar.gz")}, {u"TargetDirectory", u"evil"}}), EIaOsTORMEX);
    EXPECT_EQ(read("sentinel"), "unchanged\n");
    EXPECT_EQ(messages("osmod.tormex.errorcode").size(), 1u);
}

}  // namespace
