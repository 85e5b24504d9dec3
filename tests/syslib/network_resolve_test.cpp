// Host names, resolver look-ups and interfaces of the running machine (read only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/sy/network.h"
#include "support/fake_resolver.h"
#include "support/tempdir.h"
#include "syslib/network_resolve.h"
#include "syslib/services.h"

using quillon::fromUtf8;
using quillon::toUtf8;

namespace {

// Root "/" makes the service use the machine's own files and resolver; an empty hostname leaves
// the real host name in use, as the first test shows.
std::shared_ptr<ISyNetworkService> service(const std::string& hostname) {
    CSyslibConfig config;
    config.root = "/";  // the machine's resolver; nothing here writes
    config.hostname = hostname;
    return makeNetworkService(config);
}

bool contains(const iastringlist& list, const iastring& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(NetworkNames, ConfiguredAndRealHostNames) {
    char buf[256] = {};
    // Passing one byte less than the buffer keeps the last zero, so buf is NUL-terminated even if
    // the name was cut.
    ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
    auto plain = service("");
    EXPECT_EQ(plain->realHostName(), fromUtf8(buf));
    EXPECT_EQ(plain->hostName(), fromUtf8(buf));
    EXPECT_EQ(plain->configuredHostName(), u"");

    // A configured name replaces hostName(), while realHostName() still answers with the machine's
    // name.
    auto virt = service("virtual-host");
    EXPECT_EQ(virt->hostName(), u"virtual-host");
    EXPECT_EQ(virt->configuredHostName(), u"virtual-host");
    EXPECT_EQ(virt->realHostName(), fromUtf8(buf));
}

TEST(NetworkResolve, ForwardAndReverseLookUpsAgree) {
    auto net = service("");
    auto forward = net->getHostByName(u"localhost");
    ASSERT_FALSE(forward->addresses().empty());
    // Either loopback address passes, since machines resolve localhost to IPv4, IPv6 or both.
    EXPECT_TRUE(contains(forward->addresses(), u"127.0.0.1") || contains(forward->addresses(), u"::1"));
    EXPECT_EQ(forward->names().front(), u"localhost");

    auto reverse = net->getHostByAddress(forward->addresses().front());
    ASSERT_FALSE(reverse->names().empty());
    EXPECT_EQ(reverse->addresses().front(), forward->addresses().front());
    // localhost resolves consistently, so both entries have the same text form.
    if (reverse->names().front() == u"localhost") {
        EXPECT_EQ(reverse->toString(), forward->toString());
    }

    auto it = forward->addressIterator();
    ASSERT_FALSE(it->isDone());
    EXPECT_EQ(it->get(), forward->addresses().front());
}

TEST(NetworkResolve, FailuresAreClear) {
    auto net = service("");
    struct Case {
        const char* what;
        std::function<void()> call;
        ESyException::Kind kind;
    } cases[] = {
        {"unknown name", [&] { net->getHostByName(u"no-such-host.invalid"); }, ESyException::NOT_FOUND},
        {"empty name", [&] { net->getHostByName(u""); }, ESyException::INVALID_ARGUMENT},
        {"not an address", [&] { net->getHostByAddress(u"no.such.address"); }, ESyException::INVALID_ARGUMENT},
        {"unknown interface", [&] { net->getNic(u"no-such-nic0"); }, ESyException::NOT_FOUND},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
}

TEST(NetworkNics, LoopbackHasItsAddressesAndMasks) {
    auto net = service("");
    auto lo = net->getNic(u"lo");
    bool v4 = false;
    for (auto& a : lo->addresses()) {
        if (a.address == u"127.0.0.1") {
            v4 = true;
            EXPECT_EQ(a.subnetMask, u"255.0.0.0");
        }
        if (a.address == u"::1") {
            EXPECT_EQ(a.subnetMask, u"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
        }
    }
    EXPECT_TRUE(v4);

    // The iterator walks the same interfaces, each once.
    std::vector<iastring> names;
    // Walking nicIterator() must give as many interfaces as nics() holds, and lo just once.
    for (auto it = net->nicIterator(); !it->isDone(); it->next()) names.push_back(it->get()->name());
    EXPECT_EQ(std::count(names.begin(), names.end(), u"lo"), 1);
    EXPECT_EQ(names.size(), net->nics().size());

    auto addrs = lo->addressIterator();
    ASSERT_FALSE(addrs->isDone());
    EXPECT_FALSE(addrs->get().address.empty());
}

TEST(NetworkResolve, TextsThatMustNotReachTheResolverAreRefused) {
    auto net = service("");
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"NUL in a name", [&] { net->getHostByName(iastring(u"localhost\0.evil", 15)); }},
        {"line break in a name", [&] { net->getHostByName(u"local\nhost"); }},
        {"NUL in an address", [&] { net->getHostByAddress(iastring(u"127.0.0.1\0x", 11)); }},
        {"empty address", [&] { net->getHostByAddress(u""); }},
        {"address out of range", [&] { net->getHostByAddress(u"10.0.0.300"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), ESyException::INVALID_ARGUMENT) << toUtf8(e.getText());
        }
    }
}

TEST(NetworkResolve, ASilentNameServiceFailsTheLookUpAtTheDeadline) {
    // The fake resolver never answers; with a 100 ms timeout both look-ups must fail with OS_ERROR
    // and ETIMEDOUT, their text starting with the call and its argument.
    testing_support::CFakeResolver silent(testing_support::CFakeResolver::SILENT);
    CSyslibConfig config;
    config.root = "/";
    config.resolveTimeout = std::chrono::milliseconds(100);
    auto net = makeNetworkService(config);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {"forward", [&] { net->getHostByName(u"never-answers.example"); }, "getaddrinfo(never-answers.example): "},
        {"reverse", [&] { net->getHostByAddress(u"192.0.2.1"); }, "getnameinfo(192.0.2.1): "},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), ESyException::OS_ERROR);
            EXPECT_EQ(e.error(), ETIMEDOUT);
            EXPECT_EQ(toUtf8(e.getText()).rfind(c.text, 0), 0u) << toUtf8(e.getText());
        }
    }
}

// Another system root's etc/hosts answers before the machine's resolver, both ways.
TEST(NetworkResolve, TheRootsHostsFileAnswersFirst) {
    testing_support::TempDir root;
    std::filesystem::create_directories(root / "etc");
    // The root's hosts file mixes cases in its names and writes the IPv6 address in short form.
    std::ofstream(root / "etc/hosts") << "# installed system\n192.0.2.10\tApp.Example.Test app\n"
                                         "2001:db8::10\tapp.example.test\n192.0.2.11\tother\n";
    CSyslibConfig config;
    config.root = root.path().string();
    auto net = makeNetworkService(config);

    // "APP" matches "app" case-insensitively, and only the IPv4 line carries that name.
    EXPECT_EQ(net->getHostByName(u"APP")->addresses(), iastringlist{u"192.0.2.10"});
    auto forward = net->getHostByName(u"APP.example.test");
    // The name asked for, as written, follows the main name of the first matching line; addresses
    // from both lines come in file order.
    EXPECT_EQ(forward->names(), (iastringlist{u"App.Example.Test", u"APP.example.test"}));
    EXPECT_EQ(forward->addresses(), (iastringlist{u"192.0.2.10", u"2001:db8::10"}));

    // The long form "2001:0db8::0010" still matches the file's "2001:db8::10", and the answer
    // holds the short form.
    auto reverse = net->getHostByAddress(u"2001:0db8::0010");
    EXPECT_EQ(reverse->names().front(), u"App.Example.Test");
    EXPECT_EQ(reverse->addresses().front(), u"2001:db8::10");
    EXPECT_EQ(reverse->toString(), forward->toString());
    EXPECT_EQ(forward->toString(), u"app.example.test 192.0.2.10 2001:db8::10");

    // What the file does not know, the machine's resolver answers.
    EXPECT_FALSE(net->getHostByName(u"localhost")->addresses().empty());
}

TEST(NetworkNis, AnswersWithoutThrowing) {
    // Whatever the answer on this machine, asking must not throw.
    EXPECT_NO_THROW(service("")->isNisRunning());
}

}  // namespace
