// CIaOsNetwork through the real module: interfaces against getifaddrs, look-ups through the
// temporary root's etc/hosts and etc/services (and localhost through the machine's
// resolver), entry editing and the write modes, handles, bad input.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <filesystem>
#include <set>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace {

using testing_support::ModuleTest;
using quillon::fromUtf8;
using quillon::toUtf8;

// Mixes tabs, runs of spaces, a blank line and trailing comments; rewritten into the root before
// every test.
const std::string kHosts =
    "# the installed system's hosts\n"
    "192.0.2.40\tdb.example.test db\t# database\n"
    "\n"
    "192.0.2.41   app   # spaced as someone wrote it\n";
// One service line has an alias after the port/protocol field, another has no comment.
const std::string kServices =
    "# services\n"
    "ssh\t\t22/tcp\t\t\t# SSH Remote Login Protocol\n"
    "domain\t\t53/udp\n"
    "myapp\t\t4000/tcp\tmyapp-alias\n";

class NetworkTest : public ModuleTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "etc");
        testing_support::writeFile(dir / "etc/hosts", kHosts);
        testing_support::writeFile(dir / "etc/services", kServices);
        // The files exist before the base SetUp configures the host with this directory as root.
        ModuleTest::SetUp();
    }
    static iastring net(const char16_t* method, const args_t& args = {}) { return call(u"CIaOsNetwork", method, args); }
    std::string hostsFile() { return testing_support::readFile(dir / "etc/hosts"); }
    std::string servicesFile() { return testing_support::readFile(dir / "etc/services"); }
    // Every text a name/address iterator gives.
    static std::vector<iastring> texts(const iastring& iterator) {
        std::vector<iastring> out;
        // Handles are passed as the "index" argument, and IsDone answers the literal text "false"
        // while items remain.
        for (; net(u"NetIterIsDone", {{u"index", iterator}}) == u"false"; net(u"NetIterNext", {{u"index", iterator}}))
            out.push_back(net(u"NetIterGet", {{u"index", iterator}}));
        return out;
    }
    // Creates an entry, fills it through the given set method with the new handle added as
    // "index", and expects "ok" back.
    static iastring newEntry(const char16_t* create, const char16_t* set, const args_t& args) {
        iastring h = net(create);
        args_t a = args;
        a[u"index"] = h;
        EXPECT_EQ(net(set, a), u"ok");
        return h;
    }
};

// "name address/mask" of every IPv4 and IPv6 address, as getifaddrs (and ip addr) lists them.
std::set<std::string> interfacesOfTheMachine() {
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* i = list; i; i = i->ifa_next) {
        // Skips interfaces with no address and families other than IPv4 and IPv6.
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
        char host[NI_MAXHOST] = {}, mask[INET6_ADDRSTRLEN] = {};
        // getnameinfo needs the socket address length that matches the family.
        socklen_t len = i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        getnameinfo(i->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        // The netmask is read as the same family as the address.
        const void* raw = i->ifa_addr->sa_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_netmask)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr);
        inet_ntop(i->ifa_addr->sa_family, raw, mask, sizeof mask);
        out.insert(std::string(i->ifa_name) + " " + host + "/" + mask);
    }
    freeifaddrs(list);
    return out;
}

TEST_F(NetworkTest, InterfacesAndTheirAddressesAsTheKernelListsThem) {
    std::set<std::string> seen;
    const iastring it = net(u"newNICIter");
    for (; net(u"NICIterIsDone", {{u"index", it}}) == u"false"; net(u"NICIterNext", {{u"index", it}})) {
        const iastring nic = net(u"NICIterGet", {{u"index", it}});
        const std::string name = toUtf8(net(u"NICGetName", {{u"index", nic}}));
        const iastring ips = net(u"newNICIPIter", {{u"index", nic}});
        for (; net(u"NICIPIterIsDone", {{u"index", ips}}) == u"false"; net(u"NICIPIterNext", {{u"index", ips}}))
            seen.insert(name + " " + toUtf8(net(u"NICIPgetIPAddress", {{u"index", ips}})) + "/" +
                        toUtf8(net(u"NICIPgetSubnetMask", {{u"index", ips}})));
    }
    // Compared as sets, so order and duplicate entries do not count.
    EXPECT_EQ(seen, interfacesOfTheMachine());
    EXPECT_EQ(seen.count("lo 127.0.0.1/255.0.0.0"), 1u);
}

TEST_F(NetworkTest, EveryGetAppendsTheObjectAnew) {
    const iastring it = net(u"newNICIter");
    // Two Gets at the same iterator position give two distinct handles to the same interface.
    const iastring first = net(u"NICIterGet", {{u"index", it}}), second = net(u"NICIterGet", {{u"index", it}});
    EXPECT_NE(first, second);
    EXPECT_EQ(net(u"NICGetName", {{u"index", first}}), net(u"NICGetName", {{u"index", second}}));
    const iastring lo = net(u"newNIC", {{u"name", u"lo"}});
    // Handles are consecutive: the NIC from newNIC is the one after the second Get.
    EXPECT_EQ(lo, long_to_iastring(iastring_to_long(second) + 1));
    EXPECT_EQ(net(u"NICGetName", {{u"index", lo}}), u"lo");
    EXPECT_THROW(net(u"newNIC", {{u"name", u"no-such-nic0"}}), ESyException);
}

TEST_F(NetworkTest, HandlesBeyondTheirTableThrowVector) {
    net(u"createHostsEntry");  // hosts entry 0 exists; NIC 0 does not
    struct Case {
        const char16_t* method;
        const char16_t* index;
    } cases[] = {{u"NICGetName", u"0"},       {u"HostsEntry_clear", u"1"}, {u"HostsEntry_clear", u"-1"},
                 {u"NetIterGet", u"0"},       {u"NICIPgetIPAddress", u"0"}, {u"ServicesEntry_getProtocol", u"0"},
                 {u"NICIterIsDone", u"7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(iastring(c.method) + u" " + c.index));
        try {
            net(c.method, {{u"index", c.index}});
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "vector");
        }
    }
    // Out-of-range handles log no badArgumentType message; only a handle that is not a number
    // throws EBadModuleArgumentType.
    EXPECT_TRUE(messages("utlmod.badArgumentType").empty());
    EXPECT_THROW(net(u"NICGetName", {{u"index", u"x"}}), EBadModuleArgumentType);
}

TEST_F(NetworkTest, HostLookUpsAndTheirIterators) {
    const iastring db = net(u"getHostByName", {{u"name", u"DB"}});
    // The name lookup ignores case: "DB" finds the line with alias db, and the names come back as
    // the canonical name followed by the spelling that was asked for.
    EXPECT_EQ(texts(net(u"newHostName", {{u"index", db}})), (std::vector<iastring>{u"db.example.test", u"DB"}));
    EXPECT_EQ(texts(net(u"newIPAddress", {{u"index", db}})), std::vector<iastring>{u"192.0.2.40"});

    const iastring back = net(u"getHostByAddress", {{u"address", u"192.0.2.40"}});
    EXPECT_EQ(texts(net(u"newHostName", {{u"index", back}})).front(), u"db.example.test");

    // localhost is not in the root's file: the machine's resolver answers, as getent ahosts does.
    addrinfo hints{};
    // One socket type keeps getaddrinfo from repeating each address per type; duplicates left are
    // dropped below.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    ASSERT_EQ(getaddrinfo("localhost", nullptr, &hints, &res), 0);
    std::vector<iastring> expected;
    for (auto* a = res; a; a = a->ai_next) {
        char host[NI_MAXHOST] = {};
        getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        // Deduplicated in first-seen order, since the module's list is compared as an ordered
        // vector.
        if (std::find(expected.begin(), expected.end(), fromUtf8(host)) == expected.end()) expected.push_back(fromUtf8(host));
    }
    freeaddrinfo(res);
    const iastring local = net(u"getHostByName", {{u"name", u"localhost"}});
    EXPECT_EQ(texts(net(u"newIPAddress", {{u"index", local}})), expected);

    // An entry given only a name fills its address from the hosts file and reports getFromHosts as
    // true.
    const iastring filled = net(u"createHostsEntry");
    net(u"HostsEntry_addName", {{u"index", filled}, {u"name", u"app"}});
    EXPECT_EQ(net(u"HostsEntry_getFromHosts", {{u"index", filled}}), u"true");
    EXPECT_EQ(texts(net(u"newIPAddress", {{u"index", filled}})), std::vector<iastring>{u"192.0.2.41"});
    // A name that is not in the file leaves getFromHosts false even with an address set.
    const iastring unknown = newEntry(u"createHostsEntry", u"HostsEntry_set", {{u"name", u"nothere"}, {u"address", u"192.0.2.99"}});
    EXPECT_EQ(net(u"HostsEntry_getFromHosts", {{u"index", unknown}}), u"false");
}

TEST_F(NetworkTest, HostsEntriesWrittenWithTheirModes) {
    struct Case {
        const char* what;
        const char16_t* name;
        const char16_t* address;
        const char16_t* mode;
        std::string expected;
    } cases[] = {
        {"append, mode in any case", u"new", u"2001:db8::7", u"append", kHosts + "2001:db8::7\tnew\n"},
        {"append what is there", u"app", u"192.0.2.41", u"APPEND", kHosts},
        {"replace", u"app", u"192.0.2.42", u"Replace",
         "# the installed system's hosts\n192.0.2.40\tdb.example.test db\t# database\n\n192.0.2.42\tapp\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the original file.
        testing_support::writeFile(dir / "etc/hosts", kHosts);
        const iastring h = newEntry(u"createHostsEntry", u"HostsEntry_set", {{u"name", c.name}, {u"address", c.address}});
        EXPECT_EQ(net(u"HostsEntry_addToHosts", {{u"index", h}, {u"mode", c.mode}}), u"ok");
        EXPECT_EQ(hostsFile(), c.expected);
    }
}

TEST_F(NetworkTest, BadHostsInputChangesNoFile) {
    const iastring h = newEntry(u"createHostsEntry", u"HostsEntry_set", {{u"name", u"ok"}, {u"address", u"192.0.2.9"}});
    struct Case {
        const char* what;
        const char16_t* method;
        args_t args;
    } cases[] = {
        {"line break in a name", u"HostsEntry_addName", {{u"name", u"evil\n10.0.0.1 victim"}}},
        {"NUL in a name", u"HostsEntry_addName", {{u"name", iastring(u"evil\0x", 6)}}},
        {"not an address", u"HostsEntry_addIPAddress", {{u"address", u"192.0.2.300"}}},
        {"set with a bad address", u"HostsEntry_set", {{u"name", u"x"}, {u"address", u"host.example"}}},
        {"look-up of a name with a line break", u"getHostByName", {{u"name", u"db\n"}}},
        {"look-up of a non-address", u"getHostByAddress", {{u"address", u"db.example.test"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        args_t a = c.args;
        a[u"index"] = h;
        try {
            net(c.method, a);
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            // Every bad input must fail as INVALID_ARGUMENT before the file or the entry changes.
            EXPECT_EQ(e.kind(), ESyException::INVALID_ARGUMENT) << toUtf8(e.getText());
        }
    }
    // An unknown mode throws runtime_error and logs a conversion failure; a missing mode throws
    // EBadModuleArgumentType.
    EXPECT_THROW(net(u"HostsEntry_addToHosts", {{u"index", h}, {u"mode", u"MERGE"}}), std::runtime_error);
    EXPECT_THROW(net(u"HostsEntry_addToHosts", {{u"index", h}}), EBadModuleArgumentType);
    EXPECT_EQ(hostsFile(), kHosts);
    // The entry kept its good values: it still writes.
    net(u"HostsEntry_addToHosts", {{u"index", h}, {u"mode", u"APPEND"}});
    EXPECT_EQ(hostsFile(), kHosts + "192.0.2.9\tok\n");
    auto conversion = messages("modlib.conversionFromStringFailed");
    ASSERT_EQ(conversion.size(), 1u);
    // Only the MERGE call logs this message, naming the enum type and the rejected text.
    EXPECT_TRUE(has(conversion[0], R"("params":["eWriteMode","MERGE"])")) << conversion[0];
}

TEST_F(NetworkTest, ServiceLookUpsAndEntries) {
    const iastring ssh = net(u"getServiceByName", {{u"name", u"ssh"}, {u"protocol", u"tcp"}});
    EXPECT_EQ(net(u"ServicesEntry_getPortNumber", {{u"index", ssh}}), u"22");
    EXPECT_EQ(net(u"ServicesEntry_getProtocol", {{u"index", ssh}}), u"tcp");
    // An empty protocol matches any protocol; port 4000 gives the name and then its alias.
    const iastring app = net(u"getServiceByPort", {{u"port", u"4000"}, {u"protocol", u""}});
    EXPECT_EQ(texts(net(u"newServiceName", {{u"index", app}})), (std::vector<iastring>{u"myapp", u"myapp-alias"}));
    // The file lists ssh for tcp only.
    EXPECT_THROW(net(u"getServiceByName", {{u"name", u"ssh"}, {u"protocol", u"udp"}}), ESyException);

    const iastring e = net(u"createServicesEntry");
    net(u"ServicesEntry_addName", {{u"index", e}, {u"name", u"domain"}});
    net(u"ServicesEntry_setProtocol", {{u"index", e}, {u"protocol", u"udp"}});
    // Name and protocol match the domain line, so the port is filled in from it.
    EXPECT_EQ(net(u"ServicesEntry_getFromServices", {{u"index", e}}), u"true");
    EXPECT_EQ(net(u"ServicesEntry_getPortNumber", {{u"index", e}}), u"53");
    net(u"ServicesEntry_clear", {{u"index", e}});
    net(u"ServicesEntry_setPortNumber", {{u"index", e}, {u"port", u"7"}});
    // After clear, port 7 alone matches no line.
    EXPECT_EQ(net(u"ServicesEntry_getFromServices", {{u"index", e}}), u"false");
    EXPECT_EQ(net(u"ServicesEntry_getPortNumber", {{u"index", e}}), u"7");
}

TEST_F(NetworkTest, ServicesEntriesWrittenWithTheirModes) {
    struct Case {
        const char16_t* mode;
        const char16_t* name;
        const char16_t* port;
        std::string expected;
    } cases[] = {
        {u"APPEND", u"quillon", u"4711", kServices + "quillon\t4711/tcp\n"},
        {u"no mode named", u"quillon", u"4711", kServices + "quillon\t4711/tcp\n"},
        {u"replace", u"other", u"22", "# services\nother\t22/tcp\t# SSH Remote Login Protocol\ndomain\t\t53/udp\nmyapp\t\t4000/tcp\tmyapp-alias\n"},
        {u"Replace_Name", u"myapp", u"4001", "# services\nssh\t\t22/tcp\t\t\t# SSH Remote Login Protocol\ndomain\t\t53/udp\nmyapp\t4001/tcp\n"},
        {u"REMOVE", u"whatever", u"22", "# services\ndomain\t\t53/udp\nmyapp\t\t4000/tcp\tmyapp-alias\n"},
        {u"remove_name", u"myapp", u"1", "# services\nssh\t\t22/tcp\t\t\t# SSH Remote Login Protocol\ndomain\t\t53/udp\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.mode));
        // Each case starts from the original file.
        testing_support::writeFile(dir / "etc/services", kServices);
        const iastring e = newEntry(u"createServicesEntry", u"ServicesEntry_set",
                                    {{u"name", c.name}, {u"protocol", u"tcp"}, {u"port", c.port}});
        EXPECT_EQ(net(u"ServicesEntry_addToServices", {{u"index", e}, {u"mode", c.mode}}), u"ok");
        EXPECT_EQ(servicesFile(), c.expected);
    }
}

TEST_F(NetworkTest, BadPortsAreBadArguments) {
    struct Case {
        const char16_t* port;
        const char* id;
    } cases[] = {{u"65536", "utlmod.portRequired"}, {u"-1", "utlmod.integerRequired"}, {u"4294967318", "utlmod.portRequired"},
                 {u"22a", "utlmod.numberRequired"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.port));
        const std::size_t before = messages(c.id).size();
        const iastring e = net(u"createServicesEntry");
        EXPECT_THROW(net(u"ServicesEntry_setPortNumber", {{u"index", e}, {u"port", c.port}}), EBadModuleArgumentType);
        EXPECT_THROW(net(u"getServiceByPort", {{u"port", c.port}, {u"protocol", u"tcp"}}), EBadModuleArgumentType);
        EXPECT_THROW(net(u"ServicesEntry_set", {{u"index", e}, {u"name", u"x"}, {u"protocol", u"tcp"}, {u"port", c.port}}),
                     EBadModuleArgumentType);
        // Failed sets leave the entry's port at 0.
        EXPECT_EQ(net(u"ServicesEntry_getPortNumber", {{u"index", e}}), u"0");
        // Each of the three rejected calls logs its message once.
        EXPECT_EQ(messages(c.id).size(), before + 3);
    }
    // A name containing a space is rejected, and no bad input reached the services file.
    EXPECT_THROW(net(u"ServicesEntry_addName", {{u"index", net(u"createServicesEntry")}, {u"name", u"two words"}}), ESyException);
    EXPECT_EQ(servicesFile(), kServices);
}

TEST_F(NetworkTest, NamesAndFilesOfTheSystem) {
    EXPECT_EQ(net(u"getHostsFileName"), fromUtf8(dir / "etc/hosts"));
    EXPECT_EQ(net(u"getServicesFileName"), fromUtf8(dir / "etc/services"));
    const iastring real = net(u"getRealHostName");
    EXPECT_EQ(net(u"getHostName"), real);
    // Replaces the properties and reconfigures: getHostName follows the property while
    // getRealHostName keeps the machine's name.
    properties = {{"QUILLON_HOSTNAME", "virt-host"}};
    configure();
    EXPECT_EQ(net(u"getHostName"), u"virt-host");
    EXPECT_EQ(net(u"getRealHostName"), real);
    const iastring nis = net(u"isNISRunning");
    // The answer depends on the machine, so only its form is checked.
    EXPECT_TRUE(nis == u"true" || nis == u"false");
}

TEST_F(NetworkTest, APreviewRefusesTheWritesAndAnswersTheReads) {
    previewOn = true;
    configure();
    const iastring h = newEntry(u"createHostsEntry", u"HostsEntry_set", {{u"name", u"new"}, {u"address", u"192.0.2.8"}});
    const iastring s = newEntry(u"createServicesEntry", u"ServicesEntry_set", {{u"name", u"new"}, {u"protocol", u"tcp"}, {u"port", u"9"}});
    // In preview both writes are refused, the files stay unchanged, and lookups still read them.
    EXPECT_THROW(net(u"HostsEntry_addToHosts", {{u"index", h}, {u"mode", u"APPEND"}}), EPreviewRefused);
    EXPECT_THROW(net(u"ServicesEntry_addToServices", {{u"index", s}, {u"mode", u"APPEND"}}), EPreviewRefused);
    EXPECT_EQ(hostsFile(), kHosts);
    EXPECT_EQ(servicesFile(), kServices);
    EXPECT_EQ(texts(net(u"newIPAddress", {{u"index", net(u"getHostByName", {{u"name", u"app"}})}})),
              std::vector<iastring>{u"192.0.2.41"});
}

}  // namespace
