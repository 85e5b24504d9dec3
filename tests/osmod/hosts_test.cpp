// CIaOsHosts through the real module. Names resolve through the temporary system root's
// etc/hosts (which answers before the machine's resolver) or a fake name service; the
// machine's own name is put into that file so the answers do not depend on the machine.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"
#include "support/fake_resolver.h"

namespace {

using testing_support::CFakeResolver;
using testing_support::ModuleTest;
using quillon::fromUtf8;
using quillon::toUtf8;

// The tOS_HOSTS columns, in the order the table is made with.
const iastringlist kColumns{u"Condition",   u"OpMode",        u"HostName",    u"HostNameLength", u"HostAliases",
                            u"HostAddresses", u"HostSwap",    u"HostRam",     u"HostCpuFamily",  u"HostPlatform",
                            u"HostCpuCount",  u"HostOsFaName", u"HostOsType"};
// A cell holding this text asks getInfo to fill it; any other text in a cell is kept.
const iastring kNeeded = u"value(NEEDED)";

// The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
// NUL-terminated even if it is cut.
std::string machineName() {
    char buf[HOST_NAME_MAX + 1] = {};
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// Bytes are units times unit over 1 MiB, rounded half up. For example, 3 units of 524288 bytes are
// 1.5 MiB, which gives 2.
long long wholeMb(unsigned long units, unsigned unit) {
    return static_cast<long long>(std::floor(double(units) * unit / (1024.0 * 1024.0) + 0.5));
}

class HostsTest : public ModuleTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "etc");
        testing_support::writeFile(dir / "etc/hosts",
                                   "# the installed system's hosts\n"
                                   "192.0.2.30\tmachine.example.test machine " + machineName() + "\n"
                                   "192.0.2.40\tdb.example.test db\n"
                                   "192.0.2.41\tfirst\n"
                                   "192.0.2.41\tsecond\n"
                                   "192.0.2.50\tvirt-host.example.test virt-host\n");
        ModuleTest::SetUp();
    }
    static iastring hosts(const char16_t* method, const args_t& args = {}) { return call(u"CIaOsHosts", method, args); }
    void rows(const std::vector<args_t>& r) { table(u"tOS_HOSTS", kColumns, r); }
    std::vector<iastring> col(const iastring& name) { return column(u"tOS_HOSTS", name); }
    // Reconfigures after replacing the properties, as the preview tests also do after setting
    // previewOn.
    void useProperties(std::map<std::string, std::string> p) {
        properties = std::move(p);
        configure();
    }
};

// getHostName answers the part of the fully qualified name before the first dot, which comes from
// the reverse look-up of the machine's address.
TEST_F(HostsTest, LocalHostNameIsTheShortNameOfTheReverseLookUp) {
    EXPECT_EQ(hosts(u"getHostName"), u"machine");
    EXPECT_EQ(hosts(u"getHostNameFullQualified"), u"machine.example.test");
    EXPECT_EQ(hosts(u"getIpAddress"), u"192.0.2.30");
    bool logged = false;
    for (const auto& l : logLines()) logged |= has(l, "hostname after reverse lookup is: machine.example.test");
    EXPECT_TRUE(logged);
}

// A configured QUILLON_HOSTNAME that differs from the machine's name is answered as is and
// resolved for the address. One that matches it without regard to case falls back to the reverse
// look-up.
TEST_F(HostsTest, AConfiguredNameOtherThanTheMachinesIsAVirtualHostName) {
    std::string upper = machineName();
    for (auto& ch : upper) ch = char(toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string configured;
        const char16_t* name;
        bool isVirtual;
    } cases[] = {
        {"virt-host", u"virt-host", true},
        // Differing only in case it is the machine's own name: the reverse look-up decides.
        {upper, u"machine", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        useProperties({{"QUILLON_HOSTNAME", c.configured}});
        EXPECT_EQ(hosts(u"getHostName"), c.name);
        EXPECT_EQ(hosts(u"getIpAddress"), c.isVirtual ? u"192.0.2.50" : u"192.0.2.30");
        bool virtualLogged = false;
        for (const auto& l : logLines()) virtualLogged |= has(l, "returning virtual hostname " + c.configured);
        EXPECT_EQ(virtualLogged, c.isVirtual);
    }
}

// The short name is kept after the first look-up, while the fully qualified name is looked up on
// each call, as the rewritten hosts file shows.
TEST_F(HostsTest, TheLocalHostNameIsResolvedOncePerObject) {
    EXPECT_EQ(hosts(u"getHostName"), u"machine");
    testing_support::writeFile(dir / "etc/hosts", "192.0.2.31\tchanged.example.test " + machineName() + "\n");
    EXPECT_EQ(hosts(u"getHostName"), u"machine");
    EXPECT_EQ(hosts(u"getHostNameFullQualified"), u"changed.example.test") << "not cached";
}

TEST_F(HostsTest, MemoryInWholeMegabytes) {
    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    // Both are compared with sysinfo's totals, converted the same way.
    EXPECT_EQ(hosts(u"getRamMb"), fromUtf8(std::to_string(wholeMb(si.totalram, si.mem_unit))));
    EXPECT_EQ(hosts(u"getSwapMb"), fromUtf8(std::to_string(wholeMb(si.totalswap, si.mem_unit))));
}

// With an empty hosts file and a resolver that knows nothing, both getters throw EIaOsHosts. Each
// call logs noIpAddress with kind 103 and the machine's name.
TEST_F(HostsTest, AnUnresolvableLocalNameIsReported) {
    testing_support::writeFile(dir / "etc/hosts", "# nothing\n");
    CFakeResolver nothing(CFakeResolver::KNOWS_NOTHING);
    EXPECT_THROW(hosts(u"getHostName"), EIaOsHosts);
    EXPECT_THROW(hosts(u"getIpAddress"), EIaOsHosts);
    auto noIp = messages("osmod.hosts.noIpAddress");
    ASSERT_EQ(noIp.size(), 2u);
    EXPECT_TRUE(has(noIp[0], "\"kind\":103"));
    EXPECT_TRUE(has(noIp[0], "\"params\":[\"" + machineName() + "\"]")) << noIp[0];
}

TEST_F(HostsTest, SwitchedOffGettersAnswerNothing) {
    // Set for this test only and removed at its end, so later tests see the class switched on.
    setenv("MODULE_DISABLE_CIaOsHosts", "", 1);
    for (const char16_t* m : {u"getHostName", u"getIpAddress", u"getRamMb", u"checkResolving"}) {
        SCOPED_TRACE(toUtf8(m));
        EXPECT_EQ(hosts(m), u"");
    }
    unsetenv("MODULE_DISABLE_CIaOsHosts");
}

TEST_F(HostsTest, CheckResolvingRows) {
    CFakeResolver nothing(CFakeResolver::KNOWS_NOTHING);  // only the root's etc/hosts answers
    struct Case {
        const char* what;
        args_t row;
        bool ok;
    } cases[] = {
        {"name both ways", {{u"HostName", u"db"}}, true},
        {"address both ways", {{u"HostAddresses", u"192.0.2.40 192.0.2.99"}}, true},
        {"the local host", {}, true},
        {"the local host by placeholder", {{u"HostName", u"value(LOCALHOST)"}}, true},
        {"reverse names another host", {{u"HostName", u"second"}}, false},
        {"unknown name", {{u"HostName", u"no-such-host"}}, false},
        {"not an address", {{u"HostAddresses", u"192.0.2.300"}}, false},
        {"a line break in the name", {{u"HostName", u"db\nevil"}}, false},
    };
    // Each case loads a single row and calls checkResolving on it alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        args_t row = c.row;
        row[u"OpMode"] = u"GETINFO";  // the method's mode wins
        rows({row});
        if (c.ok) {
            EXPECT_EQ(hosts(u"checkResolving"), u"true");
        } else {
            EXPECT_THROW(hosts(u"checkResolving"), EIaOsHosts);
        }
    }
    // Four rows passed and four failed, and each failure also logs osmod.hosts.failed. The third
    // success is the empty row, logged with the local name machine.
    auto failed = messages("osmod.hosts.checkResolvingFailed");
    auto succeeded = messages("osmod.hosts.checkResolvingSuccededTrue");
    ASSERT_EQ(failed.size(), 4u);
    ASSERT_EQ(succeeded.size(), 4u);
    EXPECT_TRUE(has(failed[0], R"("params":["second",""])")) << failed[0];
    EXPECT_TRUE(has(succeeded[2], R"("params":["machine",""])")) << succeeded[2];
    EXPECT_EQ(messages("osmod.hosts.failed").size(), 4u);
}

// A one-second resolve timeout lets the silent resolver fail the first row. With BREAKONERROR NO,
// the next row is still checked and the method answers true.
TEST_F(HostsTest, ANameServiceThatNeverAnswersFailsTheRowInTime) {
    useProperties({{"QUILLON_RESOLVE_TIMEOUT", "1"}});
    CFakeResolver silent(CFakeResolver::SILENT);
    rows({{{u"HostName", u"never-answers.example"}}, {{u"HostName", u"db"}}});
    EXPECT_EQ(hosts(u"checkResolving", {{u"field(BREAKONERROR)", u"NO"}}), u"true");
    EXPECT_EQ(messages("osmod.hosts.checkResolvingFailed").size(), 1u);
    EXPECT_EQ(messages("osmod.hosts.checkResolvingSuccededTrue").size(), 1u);
    bool timedOut = false;
    for (const auto& l : logLines()) timedOut |= has(l, "getaddrinfo(never-answers.example): Connection timed out");
    EXPECT_TRUE(timedOut);
}

// The where clause selects only row 1, whose Condition is no, so it is skipped and no-such-host is
// never looked up. The four successes are checkResolving and the three methods that always answer
// true.
TEST_F(HostsTest, ConditionFalseRowsAreSkippedAndChecksAlwaysPass) {
    rows({{{u"Condition", u"no"}, {u"HostName", u"no-such-host"}}, {{u"HostName", u"no-such-host"}}});
    EXPECT_EQ(hosts(u"checkResolving", {{u"field(WHERECLAUSE)", u"rowid = 1"}}), u"true");
    for (const char16_t* m : {u"checkIf", u"checkIfNot", u"evalTable"}) {
        SCOPED_TRACE(toUtf8(m));
        EXPECT_EQ(hosts(m), u"true");
    }
    EXPECT_EQ(messages("osmod.hosts.succeeded").size(), 4u);
    bool skipped = false;
    for (const auto& l : logLines()) skipped |= has(l, "Nothing to do for ");
    EXPECT_TRUE(skipped);
}

// Row 1 asks for every column except Condition, OpMode and HostAliases. Row 2 asks for db's
// address and name length and gives HostRam a fixed value.
TEST_F(HostsTest, GetInfoFillsOnlyTheRequestedCells) {
    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    args_t all;
    for (const auto& c : kColumns) all[c] = kNeeded;
    all[u"Condition"] = u"";
    all[u"OpMode"] = u"";
    all[u"HostAliases"] = u"kept";
    rows({all, {{u"HostName", u"db"}, {u"HostAddresses", kNeeded}, {u"HostNameLength", kNeeded}, {u"HostRam", u"1"}}});
    EXPECT_EQ(hosts(u"getInfo"), u"true");

    EXPECT_EQ(col(u"HostName"), (std::vector<iastring>{u"machine", u"db"}));
    // "machine" has 7 characters and "db" has 2.
    EXPECT_EQ(col(u"HostNameLength"), (std::vector<iastring>{u"7", u"2"}));
    EXPECT_EQ(col(u"HostAddresses"), (std::vector<iastring>{u"192.0.2.30", u"192.0.2.40"}));
    EXPECT_EQ(col(u"HostAliases")[0], u"kept");
    EXPECT_EQ(col(u"HostOsType")[0], u"linux");
    EXPECT_EQ(col(u"HostCpuCount")[0], fromUtf8(std::to_string(sysconf(_SC_NPROCESSORS_ONLN))));
    // Row 2's HostRam was not value(NEEDED), so it stays 1.
    EXPECT_EQ(col(u"HostRam"), (std::vector<iastring>{fromUtf8(std::to_string(wholeMb(si.totalram, si.mem_unit))), u"1"}));
    EXPECT_EQ(col(u"HostSwap")[0], fromUtf8(std::to_string(wholeMb(si.totalswap, si.mem_unit))));
    EXPECT_TRUE(stringStartsWith(col(u"HostOsFaName")[0], u"linux-"));
    EXPECT_FALSE(col(u"HostPlatform")[0].empty());
    EXPECT_NE(col(u"HostCpuFamily")[0], kNeeded);
}

// With ATEND the failing first row does not stop the second, and the exception comes after both.
// The failed message carries the table's content.
TEST_F(HostsTest, GetInfoOfAnUnresolvableNameFailsTheRow) {
    CFakeResolver nothing(CFakeResolver::KNOWS_NOTHING);
    rows({{{u"HostName", u"no-such-host"}, {u"HostAddresses", kNeeded}, {u"HostNameLength", kNeeded}},
          {{u"HostName", u"db"}, {u"HostAddresses", kNeeded}}});
    EXPECT_THROW(hosts(u"getInfo", {{u"field(BREAKONERROR)", u"ATEND"}}), EIaOsHosts);
    EXPECT_EQ(col(u"HostAddresses"), (std::vector<iastring>{kNeeded, u"192.0.2.40"}));
    EXPECT_EQ(col(u"HostNameLength")[0], kNeeded) << "a failed row writes nothing back";
    ASSERT_EQ(messages("osmod.hosts.noIpAddress").size(), 1u);
    EXPECT_TRUE(has(messages("osmod.hosts.failed")[0], "Content of table: tOS_HOSTS"));
}

// In a preview the values are worked out and logged as plan lines, but no cell is written. Row 1
// reports what it would write. Row 2 requests nothing and is in sync. db still resolves through
// the hosts file.
TEST_F(HostsTest, APreviewRunsTheChecksAndWritesNothing) {
    CFakeResolver nothing(CFakeResolver::KNOWS_NOTHING);
    rows({{{u"HostName", u"db"}, {u"HostAddresses", kNeeded}, {u"HostRam", kNeeded}},
          {{u"HostName", u"db"}, {u"HostAliases", u"nothing requested"}}});
    previewOn = true;
    configure();
    EXPECT_EQ(hosts(u"getInfo"), u"true");
    EXPECT_EQ(col(u"HostAddresses")[0], kNeeded);
    EXPECT_EQ(col(u"HostRam")[0], kNeeded);

    std::vector<std::string> plans;
    for (const auto& l : logLines())
        if (has(l, "\"type\":\"plan\"")) plans.push_back(l);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_TRUE(has(plans[0], R"("state":"change","action":"GETINFO","target":"db")")) << plans[0];
    EXPECT_TRUE(has(plans[1], R"("state":"in sync")")) << plans[1];
    EXPECT_TRUE(has(plans[0], "would write HostAddresses=192.0.2.40 HostRam=")) << plans[0];
    EXPECT_TRUE(has(plans[1], "no value(NEEDED) cell to fill")) << plans[1];
}

// A preview still runs the check. The first row's mismatch shows as a fail plan line, yet the
// method answers true.
TEST_F(HostsTest, APreviewShowsAFailingCheckAsFailing) {
    CFakeResolver nothing(CFakeResolver::KNOWS_NOTHING);
    rows({{{u"HostName", u"second"}}, {{u"HostName", u"db"}}});
    previewOn = true;
    configure();
    EXPECT_EQ(hosts(u"checkResolving"), u"true");
    std::vector<std::string> plans;
    for (const auto& l : logLines())
        if (has(l, "\"type\":\"plan\"")) plans.push_back(l);
    ASSERT_EQ(plans.size(), 2u);
    EXPECT_TRUE(has(plans[0], R"("state":"fail","action":"CHECKRESOLVING","target":"second")")) << plans[0];
    EXPECT_TRUE(has(plans[0], "do not resolve to each other")) << plans[0];
    EXPECT_TRUE(has(plans[1], R"("state":"in sync","action":"CHECKRESOLVING","target":"db","details":"checked")")) << plans[1];
}

}  // namespace
