// Host names, resolver look-ups and interfaces of the running machine (read only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "host/sy/network.h"
#include "syslib/services.h"

using quillon::fromUtf8;
using quillon::toUtf8;

namespace {

std::shared_ptr<ISyNetworkService> service(const std::string& hostname) {
    CSyslibConfig config;
    config.root = "/tmp";  // nothing here reads the root's files
    config.hostname = hostname;
    return makeNetworkService(config);
}

bool contains(const iastringlist& list, const iastring& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(NetworkNames, ConfiguredAndRealHostNames) {
    char buf[256] = {};
    ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
    auto plain = service("");
    EXPECT_EQ(plain->realHostName(), fromUtf8(buf));
    EXPECT_EQ(plain->hostName(), fromUtf8(buf));
    EXPECT_EQ(plain->configuredHostName(), u"");

    auto virt = service("virtual-host");
    EXPECT_EQ(virt->hostName(), u"virtual-host");
    EXPECT_EQ(virt->configuredHostName(), u"virtual-host");
    EXPECT_EQ(virt->realHostName(), fromUtf8(buf));
}

TEST(NetworkResolve, ForwardAndReverseLookUpsAgree) {
    auto net = service("");
    auto forward = net->getHostByName(u"localhost");
    ASSERT_FALSE(forward->addresses().empty());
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
    for (auto it = net->nicIterator(); !it->isDone(); it->next()) names.push_back(it->get()->name());
    EXPECT_EQ(std::count(names.begin(), names.end(), u"lo"), 1);
    EXPECT_EQ(names.size(), net->nics().size());

    auto addrs = lo->addressIterator();
    ASSERT_FALSE(addrs->isDone());
    EXPECT_FALSE(addrs->get().address.empty());
}

TEST(NetworkNis, AnswersWithoutThrowing) {
    EXPECT_NO_THROW(service("")->isNisRunning());
}

}  // namespace
