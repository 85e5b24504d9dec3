// The system-information service.
#include <sched.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/sy/sysinfo.h"
#include "syslib/services.h"
#include "syslib/sysinfo_linux.h"

using quillon::fromUtf8;
using quillon::toUtf8;

namespace {

// Walks the iterator with first, isDone and next, and converts each name and value to UTF-8 in the
// order the iterator yields them. Exceptions from the iterator propagate, which the
// removed-directory check relies on.
std::vector<std::pair<std::string, std::string>> collect(ISySystemInfo& info) {
    std::vector<std::pair<std::string, std::string>> out;
    auto it = info.kernelParameters();
    for (it->first(); !it->isDone(); it->next()) out.emplace_back(toUtf8(it->get().first), toUtf8(it->get().second));
    return out;
}

TEST(SysinfoTest, KernelReleaseGivesTheVersionParts) {
    struct Case {
        const char* release;
        const char* major;
        const char* minor;
        const char* build;
    } cases[] = {
        {"6.1.0-18-amd64", "6", "1", "0"},  {"6.18.44-fc-v1607", "6", "18", "44"}, {"5.10.0", "5", "10", "0"},
        {"6.8-rc2", "6", "8", "0"},         {"4", "4", "0", "0"},                  {"", "0", "0", "0"},
        {"weird", "0", "0", "0"},           {"3.2.1.9", "3", "2", "1"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.release);
        auto v = syslib::parseKernelRelease(tc.release);
        EXPECT_EQ(v.major, tc.major);
        EXPECT_EQ(v.minor, tc.minor);
        EXPECT_EQ(v.build, tc.build);
    }
}

TEST(SysinfoTest, NamesVersionsAndSizesOfThisMachine) {
    auto info = makeSystemInfo(CSyslibConfig{});
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    EXPECT_EQ(info->osName(), u"linux");
    // runtimeOSFAName follows the running machine from uname, while osFAName follows the machine
    // the library was built for; on an x86_64 build the latter is fixed.
    EXPECT_EQ(info->runtimeOSFAName(), fromUtf8(std::string("linux-") + u.machine));
    EXPECT_EQ(info->osFAName(), fromUtf8(std::string("linux-") + syslib::buildMachine()));
#if defined(__x86_64__)
    EXPECT_EQ(info->osFAName(), u"linux-x86_64");
#endif
    EXPECT_THAT(toUtf8(info->osUname()), ::testing::StartsWith(std::string(u.sysname) + " " + u.nodename + " " + u.release));
    auto v = syslib::parseKernelRelease(u.release);
    EXPECT_EQ(info->osVersionMajor(), fromUtf8(v.major));
    // A real kernel release never parses to major "0", so this catches a parse that silently
    // failed.
    EXPECT_NE(info->osVersionMajor(), u"0");
    EXPECT_EQ(info->osBits(), fromUtf8(std::to_string(syslib::bitsOfMachine(u.machine))));
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(info->cpuCount(), CPU_COUNT(&set));  // what nproc says
    EXPECT_EQ(info->platform(), fromUtf8(u.machine));
    EXPECT_EQ(info->cpuFamily(), fromUtf8(syslib::cpuFamilyOfMachine(u.machine)));
    // Only a lower bound on RAM; swap may be zero on machines without it.
    EXPECT_GT(info->ramSizeMB(), 16.0);
    EXPECT_GE(info->swapSizeMB(), 0.0);
}

TEST(SysinfoTest, WordSizeOfMachines) {
    // 64-bit and 32-bit machine names map to their word size as uname reports them.
    for (auto [machine, bits] : {std::pair{"x86_64", 64}, {"aarch64", 64}, {"ppc64le", 64}, {"s390x", 64}, {"i686", 32}, {"armv7l", 32}}) {
        SCOPED_TRACE(machine);
        EXPECT_EQ(syslib::bitsOfMachine(machine), bits);
    }
}

TEST(SysinfoTest, ProcessorFamilyOfMachines) {
    for (auto [machine, family] : {std::pair{"x86_64", "x86"}, {"i686", "x86"}, {"aarch64", "arm"}, {"armv7l", "arm"},
                                   {"ppc64le", "ppc"}, {"s390x", "s390"}, {"riscv64", "riscv"}, {"loongarch64", "loongarch64"}}) {
        SCOPED_TRACE(machine);
        EXPECT_EQ(syslib::cpuFamilyOfMachine(machine), family);
    }
}

// Special directories are the root joined with etc and usr/bin; "/" gives the plain paths, and a
// trailing slash on the root adds no double slash.
TEST(SysinfoTest, SpecialDirectoriesLieBelowTheSystemRoot) {
    struct Case {
        const char* root;
        const char* windows;
        const char* system;
    } cases[] = {
        {"/", "/etc", "/usr/bin"},
        {"/tmp/r", "/tmp/r/etc", "/tmp/r/usr/bin"},
        {"/tmp/r/", "/tmp/r/etc", "/tmp/r/usr/bin"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.root);
        CSyslibConfig config;
        config.root = tc.root;
        auto info = makeSystemInfo(config);
        EXPECT_EQ(info->specialDirectory(SY_DIR_WINDOWS), fromUtf8(tc.windows));
        EXPECT_EQ(info->specialDirectory(SY_DIR_SYSTEM), fromUtf8(tc.system));
    }
}

// Builds a fake kernel-parameter tree and reads it through makeSystemInfoAt with dir as the
// parameter tree.
TEST(SysinfoTest, KernelParametersOfATree) {
    char tmpl[] = "/tmp/kestrum-kernel-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    auto put = [&](const std::string& rel, const std::string& text, mode_t mode = 0644) {
        std::ofstream(dir + "/" + rel) << text;
        chmod((dir + "/" + rel).c_str(), mode);
    };
    std::filesystem::create_directories(dir + "/random");
    std::filesystem::create_directories(dir + "/conf/eth0.100");
    put("conf/eth0.100/forwarding", "1\n");
    put("ostype", "Linux\n");
    put("printk", "4\t4\t1\t7\n");
    put("random/boot_id", "abc\n");
    put("quote", "say \"hi\"\nsecond line\n");
    put("empty", "");
    put("writeonly", "x\n", 0200);  // root could read it; its mode says it has no value
    std::filesystem::create_symlink("/etc/hostname", dir + "/link");

    auto info = syslib::makeSystemInfoAt("/", dir);
    using P = std::pair<std::string, std::string>;
    // Expected rules: names are paths with '/' turned to '.' and a '.' inside a name turned to '/'
    // ("conf/eth0.100/forwarding" gives "conf.eth0/100.forwarding"). The list is sorted and one
    // trailing newline is dropped, while inner newlines and tabs are kept. An empty file gives an
    // empty value, and the 0200 file and the symlink are left out.
    EXPECT_THAT(collect(*info),
                ::testing::ElementsAre(P{"conf.eth0/100.forwarding", "1"}, P{"empty", ""}, P{"ostype", "Linux"},
                                       P{"printk", "4\t4\t1\t7"}, P{"quote", "say \"hi\"\nsecond line"},
                                       P{"random.boot_id", "abc"}));
    std::filesystem::remove_all(dir);
    EXPECT_THROW(collect(*info), ESyException);  // the directory is gone
}

// On the real tree names take sysctl form, and the fs.file-max value must equal the first line of
// its /proc/sys file.
TEST(SysinfoTest, KernelParametersOfThisMachineInSysctlNames) {
    auto info = makeSystemInfo(CSyslibConfig{});
    auto params = collect(*info);
    using P = std::pair<std::string, std::string>;
    EXPECT_THAT(params, ::testing::Contains(P{"kernel.ostype", "Linux"}));
    std::ifstream maxFiles("/proc/sys/fs/file-max");
    std::string fileMax;
    std::getline(maxFiles, fileMax);
    EXPECT_THAT(params, ::testing::Contains(P{"fs.file-max", fileMax}));
    // Other trees than kernel/ are there too, and nothing write-only.
    EXPECT_THAT(params, ::testing::Contains(::testing::Field(&P::first, ::testing::StartsWith("vm."))));
    // vm.compact_memory is write-only on Linux, so it must be absent from the list.
    EXPECT_THAT(params, ::testing::Not(::testing::Contains(::testing::Field(&P::first, "vm.compact_memory"))));
}

// Requests are only queued as pending actions, in call order. A re-login with user and command
// combines both in its text, an empty one reads just "log in again", and the password given never
// appears in any field.
TEST(SysinfoTest, RebootAndReLoginAreOnlyRecorded) {
    auto info = makeSystemInfo(CSyslibConfig{});
    EXPECT_TRUE(info->pendingActions().empty());
    info->requestReboot(u"topsecret", u"");
    info->requestReLogin(u"nobody", u"topsecret", u"/opt/app/finish --now");
    info->requestReLogin(u"", u"", u"");
    auto actions = info->pendingActions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].kind, CSyPendingAction::REBOOT);
    EXPECT_EQ(actions[0].text, u"reboot the machine");
    EXPECT_EQ(actions[1].kind, CSyPendingAction::RELOGIN);
    EXPECT_EQ(actions[1].user, u"nobody");
    EXPECT_EQ(actions[1].command, u"/opt/app/finish --now");
    EXPECT_EQ(actions[1].text, u"log in again as nobody, then run: /opt/app/finish --now");
    EXPECT_EQ(actions[2].text, u"log in again");
    for (const auto& a : actions) {
        for (const iastring& field : {a.user, a.command, a.text}) EXPECT_EQ(field.find(u"topsecret"), iastring::npos);
    }
}

}  // namespace
