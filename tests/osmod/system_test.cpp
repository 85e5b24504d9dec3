// CIaOsSystem through the loaded module, and the result texts it shares with the kit.
#include <sched.h>
#include <sys/utsname.h>

#include <fstream>
#include <gmock/gmock.h>

#include "host/sy/sysinfo.h"
#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"
#include "osmod/objectmodel.h"

namespace {

using quillon::fromUtf8;
using quillon::toUtf8;
using testing_support::ModuleTest;

// kB of a /proc/meminfo line, in megabytes.
double meminfoMB(const std::string& key) {
    // Takes the first line starting with "key:"; stod skips the spaces and stops at " kB", so
    // "MemTotal:  16384 kB" gives 16. It returns -1 when no line matches.
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return -1;
}

class SystemTest : public ModuleTest {
protected:
    // Calls a CIaOsSystem method by name through the loaded module.
    static iastring sys(const char16_t* method, const args_t& args = {}) { return call(u"CIaOsSystem", method, args); }
    // The reboot and re-login requests recorded so far in the host's system info.
    std::vector<CSyPendingAction> pending() { return CMoObjects::getSyslibFactory().getSystemInfo().pendingActions(); }
};

class PreviewSystemTest : public SystemTest {
    void SetUp() override {
        // Set before the base SetUp so the host is configured for preview from the start.
        previewOn = true;
        SystemTest::SetUp();
    }
};

TEST(SystemTextTest, DoublesInTheGeneralFormatWithSixDigits) {
    struct {
        double value;
        const char16_t* text;
    } cases[] = {{512, u"512"}, {1536.5, u"1536.5"}, {0, u"0"}, {24105.4296875, u"24105.4"}, {999999, u"999999"},
                 {1000000, u"1e+06"}, {1234567, u"1.23457e+06"}, {0.000123, u"0.000123"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(doubleText(c.value), c.text);
    }
    // A second argument sets the digits, and 30 shows the binary value of 0.1 + 0.2.
    EXPECT_EQ(doubleText(0.1 + 0.2, 30), u"0.300000000000000044408920985006");
}

TEST(SystemTextTest, ObjectProgramQuotesEveryNameAndValue) {
    std::vector<std::pair<iastring, iastring>> none;
    auto empty = makeRef<CQuillonIteratorAdapter<decltype(none)::const_iterator, std::pair<iastring, iastring>>>(none.cbegin(), none.cend());
    // With no pairs the program only creates and returns an empty object.
    EXPECT_EQ(objectProgram(*empty), u"function buildObject() {\n  var retval={};\n  return retval;\n}\nbuildObject();\n");

    std::vector<std::pair<iastring, iastring>> pairs{{u"kernel.ostype", u"Linux"},
                                                     {u"a\"b", u"say \"hi\"\\ \nsecond\u2028line"}};
    auto it = makeRef<CQuillonIteratorAdapter<decltype(pairs)::const_iterator, std::pair<iastring, iastring>>>(pairs.cbegin(), pairs.cend());
    EXPECT_EQ(objectProgram(*it), u"function buildObject() {\n  var retval={};\n"
                                  u"  retval[\"kernel.ostype\"] = \"Linux\";\n"
                                  u"  retval[\"a\\\"b\"] = \"say \\\"hi\\\"\\\\ \\nsecond\\u2028line\";\n"
                                  u"  return retval;\n}\nbuildObject();\n");
}

TEST_F(SystemTest, NamesVersionsAndWordSizeOfTheRunningSystem) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(sys(u"getOSName"), u"linux");
    EXPECT_EQ(sys(u"getRuntimeOSFAName"), fromUtf8(std::string("linux-") + u.machine));
    EXPECT_THAT(toUtf8(sys(u"getOSFAName")), ::testing::StartsWith("linux-"));
    EXPECT_EQ(sys(u"getOSUname"), fromUtf8(std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version +
                                           " " + u.machine));
    // The release "6.18.44-fc-v1607" gives 6, 18, 44.
    const std::string release = u.release;
    const std::string version = toUtf8(sys(u"getOSVersionMajor") + u"." + sys(u"getOSVersionMinor") + u"." +
                                       sys(u"getOSVersionBuild"));
    // Only a prefix is compared, since the release continues past the numbers.
    EXPECT_EQ(release.substr(0, version.size()), version);
    // The word size is the pointer size in bits, 64 where pointers are 8 bytes.
    EXPECT_EQ(sys(u"getOSBits"), fromUtf8(std::to_string(sizeof(void*) * 8)));
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The count is taken from the affinity mask, the CPUs this process may use.
    EXPECT_EQ(sys(u"getCPUCount"), fromUtf8(std::to_string(CPU_COUNT(&set))));
    EXPECT_EQ(sys(u"getEndianness"), u"LITTLE");
    // Called twice so that a second call must give the same answer.
    EXPECT_EQ(sys(u"getEndianness"), u"LITTLE");
}

TEST_F(SystemTest, MemoryAndSwapInMegabytes) {
    for (auto [method, key] : {std::pair{u"getRamSize", "MemTotal"}, {u"getSwapSize", "SwapTotal"}}) {
        SCOPED_TRACE(key);
        const std::string text = toUtf8(sys(method));
        // Six significant digits with a point or an exponent fit in 12 characters.
        EXPECT_LE(text.size(), 12u) << "six significant digits: " << text;
        // The tolerance allows for the six-digit rounding (relative 1e-5) plus half a megabyte.
        EXPECT_NEAR(std::stod(text), meminfoMB(key), meminfoMB(key) * 1e-5 + 0.5);
    }
}

TEST_F(SystemTest, SpecialPathsLieBelowTheSystemRoot) {
    // None of these names an osDir value, so each fails to convert, and "TEMP" shows the names are
    // not a free list.
    for (const char16_t* which : {u"TEMP", u"", u"windows dir"}) {
        SCOPED_TRACE(toUtf8(which));
        try {
            sys(u"getSpecialPath", {{u"which", which}});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "conversion error");
        }
    }
    auto failed = messages("modlib.conversionFromStringFailed");
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_TRUE(has(failed[0], R"("params":["osDir","TEMP"])")) << failed[0];

    const iastring root = fromUtf8(dir.path().string());
    struct {
        const char16_t* which;
        iastring path;
    } cases[] = {{u"WINDOWS", root + u"/etc"}, {u"windows", root + u"/etc"}, {u"SYSTEM", root + u"/usr/bin"},
                 {u"System", root + u"/usr/bin"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.which));
        EXPECT_EQ(sys(u"getSpecialPath", {{u"which", c.which}}), c.path);
    }
}

TEST_F(SystemTest, RebootAndReLoginAreRecordedNeverDone) {
    std::filesystem::create_directories(dir / "etc");
    // The account files reLogin looks users up in, written into the temporary root.
    testing_support::writeFile(dir / "etc/group", "root:x:0:\nnogroup:x:65534:\n");
    testing_support::writeFile(dir / "etc/passwd", "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
    // Both requests return an empty text and are only recorded; the command is kept for later.
    EXPECT_EQ(sys(u"reboot", {{u"password", u"s3cret-word"}, {u"command", u"/opt/app/bin/finish --now"}}), u"");
    EXPECT_EQ(sys(u"reLogin", {{u"userId", u"nobody"}, {u"password", u"s3cret-word"}}), u"");
    // reLogin without arguments is recorded with an empty user.
    EXPECT_EQ(sys(u"reLogin", {}), u"");
    // An unknown account is an error the script sees; nothing is recorded for it.
    try {
        sys(u"reLogin", {{u"userId", u"kestrum-no-such-user"}});
        ADD_FAILURE() << "accepted";
    } catch (const ESyException& e) {
        // The unknown user throws with the kind NOT_FOUND.
        EXPECT_EQ(e.kind(), ESyException::NOT_FOUND);
    }
    auto actions = pending();
    // Three recorded requests: the reboot and two re-logins, none for the unknown user.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].kind, CSyPendingAction::REBOOT);
    EXPECT_EQ(actions[0].command, u"/opt/app/bin/finish --now");
    EXPECT_EQ(actions[1].kind, CSyPendingAction::RELOGIN);
    EXPECT_EQ(actions[1].user, u"nobody");
    EXPECT_EQ(actions[2].user, u"");
    // The password given to reboot and reLogin appears in no log line.
    for (const auto& line : logLines()) EXPECT_FALSE(has(line, "s3cret")) << line;
}

TEST_F(PreviewSystemTest, RequestsAreRefusedQuestionsAnswered) {
    for (const char16_t* m : {u"reboot", u"reLogin"}) {
        SCOPED_TRACE(toUtf8(m));
        // In preview both requests throw and nothing is recorded.
        EXPECT_THROW(sys(m), EPreviewRefused);
    }
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(sys(u"getOSName"), u"linux");
    // Questions are still answered in preview, including the kernel parameters.
    EXPECT_THAT(toUtf8(sys(u"getKernelParameters")), ::testing::HasSubstr("retval[\"kernel.ostype\"] = \"Linux\";\n"));
}

TEST_F(SystemTest, KernelParametersAreEveryReadableOneOfProcSys) {
    const std::string program = toUtf8(sys(u"getKernelParameters"));
    EXPECT_THAT(program, ::testing::StartsWith("function buildObject() {\n  var retval={};\n"));
    EXPECT_THAT(program, ::testing::EndsWith("  return retval;\n}\nbuildObject();\n"));
    std::ifstream maxFiles("/proc/sys/fs/file-max");
    std::string fileMax;
    std::getline(maxFiles, fileMax);
    // The file-max value is read from /proc directly and must appear as its own assignment.
    EXPECT_THAT(program, ::testing::HasSubstr("  retval[\"fs.file-max\"] = \"" + fileMax + "\";\n"));
    EXPECT_THAT(program, ::testing::HasSubstr("  retval[\"kernel.ostype\"] = \"Linux\";\n"));
    // One line a parameter: no value broke a line.
    std::size_t lines = 0, assignments = 0;
    std::istringstream in(program);
    for (std::string line; std::getline(in, line); ++lines) assignments += line.rfind("  retval[", 0) == 0;
    // Five lines are not assignments: the function line, "var retval={};", "return retval;", the
    // closing brace and the call.
    EXPECT_EQ(lines, assignments + 5);
    // Well over 100 readable parameters are expected under /proc/sys.
    EXPECT_GT(assignments, 100u);
}

}  // namespace
