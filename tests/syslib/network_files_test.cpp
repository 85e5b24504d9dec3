// The root's hosts and services files: look-ups, entries, merge modes, atomic replacement.
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "host/sy/network.h"
#include "support/system_root.h"
#include "syslib/etcfile.h"
#include "syslib/services.h"

namespace fs = std::filesystem;
using quillon::toUtf8;
using testing_support::CSystemRoot;

namespace {

// Besides plain lines this holds a comment, a blank line, a line without a port and one with port
// 99999; the look-up tests expect the last two never to match.
const char* kServices =
    "# Network services, Internet style\n"
    "\n"
    "ssh\t\t22/tcp\t\t\t# SSH Remote Login Protocol\n"
    "http\t\t80/tcp\t\twww\t\t# WorldWideWeb HTTP\n"
    "domain\t\t53/tcp\n"
    "domain\t\t53/udp\n"
    "broken line without port\n"
    "bad\t\t99999/tcp\n"
    "myapp\t\t4000/tcp\tmyapp-alias\n";

const char* kHosts =
    "# static table\n"
    "127.0.0.1\tlocalhost\n"
    "10.0.0.5\tdb db.example.com\t# database\n"
    "10.0.0.6\tapp db-old\n"
    "::1\tlocalhost ip6-localhost\n";

// Each test gets a fresh system root holding etc/services and etc/hosts; SetUp builds the service
// from that root's config, so it reads and writes below the root only.
class NetworkFiles : public ::testing::Test {
protected:
    void SetUp() override { m_service = makeNetworkService(m_root.config()); }

    CSystemRoot m_root{{"services", kServices}, {"hosts", kHosts}};
    std::shared_ptr<ISyNetworkService> m_service;
};

TEST_F(NetworkFiles, FileNamesAreBelowTheRoot) {
    EXPECT_EQ(toUtf8(m_service->hostsFileName()), m_root.etc("hosts"));
    EXPECT_EQ(toUtf8(m_service->servicesFileName()), m_root.etc("services"));
    // rootPath joins a root and a path with exactly one slash between them: "/x//" and
    // "/etc/hosts" give "/x/etc/hosts".
    EXPECT_EQ(syslib::rootPath("/", "etc/hosts"), "/etc/hosts");
    EXPECT_EQ(syslib::rootPath("/x//", "/etc/hosts"), "/x/etc/hosts");
}

TEST_F(NetworkFiles, ServiceLookUps) {
    struct Case {
        const char16_t* name;
        const char16_t* protocol;
        int port;  // expected; -1: not found
    } byName[] = {
        {u"ssh", u"tcp", 22}, {u"ssh", u"udp", -1}, {u"ssh", u"", 22},     {u"www", u"tcp", 80},
        {u"SSH", u"tcp", -1}, {u"domain", u"UDP", 53}, {u"bad", u"", -1}, {u"myapp-alias", u"tcp", 4000},
        {u"broken", u"", -1},
    };
    for (auto& c : byName) {
        SCOPED_TRACE(toUtf8(c.name) + "/" + toUtf8(c.protocol));
        auto e = m_service->findServiceByName(c.name, c.protocol);
        // findServiceByName returns empty exactly where getServiceByName throws.
        ASSERT_EQ(bool(e), c.port >= 0);
        if (e) {
            EXPECT_EQ(e->port(), c.port);
        } else {
            EXPECT_THROW(m_service->getServiceByName(c.name, c.protocol), ESyException);
        }
    }
    auto http = m_service->getServiceByPort(80, u"tcp");
    // names() lists the main name, then the aliases; description() is the trailing comment without
    // its "#" and spaces.
    EXPECT_EQ(http->names(), (iastringlist{u"http", u"www"}));
    EXPECT_EQ(http->protocol(), u"tcp");
    EXPECT_EQ(http->description(), u"WorldWideWeb HTTP");
    EXPECT_EQ(m_service->getServiceByPort(53, u"udp")->protocol(), u"udp");
    EXPECT_FALSE(m_service->findServiceByPort(22, u"udp"));
    try {
        m_service->getServiceByPort(7, u"tcp");
        ADD_FAILURE();
    } catch (const ESyException& e) {
        EXPECT_EQ(e.kind(), ESyException::NOT_FOUND);
    }

    // The file is read again once it changes.
    m_root.write({"services", std::string(kServices) + "late\t7/tcp\n"});
    // Port 7 exists only in the rewritten file, so this answer shows the service read the file
    // again rather than keep its old contents.
    EXPECT_EQ(m_service->getServiceByPort(7, u"tcp")->names(), iastringlist{u"late"});
}

// Many look-ups of one file version go through sorted indexes: the answers stay those of a
// scan, the first matching line in file order.
TEST_F(NetworkFiles, ManyLookUpsAnswerAsTheFirstFew) {
    // "dup" is now both the main name of 5000/tcp and an alias on the later "second" line, and
    // also names 5001/udp; the first line in file order must win, so port 5000/tcp gives "dup",
    // not "second".
    m_root.write({"services", std::string(kServices) + "dup\t5000/tcp\nsecond\t5000/tcp\tdup\ndup\t5001/udp\n"});
    struct Case {
        const char16_t* name;
        int port;
        const char16_t* protocol;
        const char16_t* first;  // first name of the line found by port, "" for none
        int portOfName;         // port found by name, -1 for none
    } cases[] = {
        {u"dup", 5000, u"tcp", u"dup", 5000},   {u"dup", 5001, u"udp", u"dup", 5001}, {u"dup", 5000, u"", u"dup", 5000},
        {u"www", 80, u"TCP", u"http", 80},      {u"ssh", 22, u"udp", u"", -1},        {u"nothing", 1, u"", u"", -1},
        {u"myapp-alias", 4000, u"", u"myapp", 4000},
    };
    // Four rounds repeat every look-up on the same file version, so answers from the indexes are
    // checked against those of the first scan.
    for (int round = 0; round < 4; ++round)
        for (const auto& c : cases) {
            SCOPED_TRACE(toUtf8(c.name) + " round " + std::to_string(round));
            auto byPort = m_service->findServiceByPort(c.port, c.protocol);
            EXPECT_EQ(byPort ? byPort->names().at(0) : iastring(), c.first);
            auto byName = m_service->findServiceByName(c.name, c.protocol);
            EXPECT_EQ(byName ? byName->port() : -1, c.portOfName);
        }
}

TEST_F(NetworkFiles, ServicesMergeModes) {
    struct Case {
        const char* what;
        const char16_t* name;
        int port;
        const char16_t* protocol;
        eSyWriteMode mode;
        std::string expected;  // the file after the write
    } cases[] = {
        {"append new", u"newsvc", 5000, u"tcp", SY_WRITE_APPEND, std::string(kServices) + "newsvc\t5000/tcp\t# new one\n"},
        {"append present", u"ssh", 22, u"tcp", SY_WRITE_APPEND, kServices},
        {"replace by port", u"secsh", 22, u"tcp", SY_WRITE_REPLACE,
         [] {
             std::string s = kServices;
             // Replacing by port puts the new line exactly where the ssh line was, the span from
             // "ssh" up to "http".
             return s.replace(s.find("ssh"), s.find("http") - s.find("ssh"), "secsh\t22/tcp\t# new one\n");
         }()},
        {"replace by port, none there", u"newsvc", 5000, u"tcp", SY_WRITE_REPLACE,
         std::string(kServices) + "newsvc\t5000/tcp\t# new one\n"},
        {"replace by name", u"myapp", 4100, u"tcp", SY_WRITE_REPLACE_NAME,
         std::string(kServices).substr(0, std::string(kServices).find("myapp\t")) + "myapp\t4100/tcp\t# new one\n"},
        {"remove by port, one protocol", u"x", 53, u"udp", SY_WRITE_REMOVE,
         [] { std::string s = kServices; return s.erase(s.find("domain\t\t53/udp\n"), 15); }()},
        {"remove by port, every protocol", u"x", 53, u"", SY_WRITE_REMOVE,
         [] { std::string s = kServices; return s.erase(s.find("domain\t\t53/tcp\n"), 30); }()},
        {"remove by alias", u"www", 0, u"tcp", SY_WRITE_REMOVE_NAME,
         [] { std::string s = kServices; return s.erase(s.find("http"), s.find("domain") - s.find("http")); }()},
        {"remove missing", u"nothere", 0, u"tcp", SY_WRITE_REMOVE_NAME, kServices},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is reset for every case, so no case sees another's write.
        m_root.write({"services", kServices});
        auto e = m_service->createServicesEntry();
        e->set(c.name, c.protocol, c.port);
        e->setDescription(u"new one");
        e->addToServices(c.mode);
        EXPECT_EQ(m_root.read("services"), c.expected);
    }
}

TEST_F(NetworkFiles, ReplacingKeepsTheOldCommentWhenTheEntryHasNone) {
    auto e = m_service->createServicesEntry();
    e->set(u"ssh", u"tcp", 2222);
    e->addToServices(SY_WRITE_REPLACE_NAME);
    // The entry has no description, so the rewritten line keeps the old comment, in single-tab
    // form, and no line for port 22 stays.
    EXPECT_NE(m_root.read("services").find("ssh\t2222/tcp\t# SSH Remote Login Protocol\n"), std::string::npos);
    EXPECT_EQ(m_root.read("services").find("\t22/tcp"), std::string::npos);
}

TEST_F(NetworkFiles, ServicesEntryFromTheFile) {
    auto e = m_service->createServicesEntry();
    e->addName(u"www");
    e->setProtocol(u"tcp");
    // getFromServices looks the entry up by its name and protocol and, on a match, fills in the
    // whole line: main name, aliases and port.
    ASSERT_TRUE(e->getFromServices());
    EXPECT_EQ(e->names(), (iastringlist{u"http", u"www"}));
    EXPECT_EQ(e->port(), 80);

    auto byPort = m_service->createServicesEntry();
    byPort->setPort(53);
    byPort->setProtocol(u"udp");
    ASSERT_TRUE(byPort->getFromServices());
    EXPECT_EQ(byPort->names(), iastringlist{u"domain"});
    auto it = byPort->nameIterator();
    EXPECT_EQ(it->get(), u"domain");

    auto missing = m_service->createServicesEntry();
    missing->set(u"nothere", u"tcp", 1);
    // When nothing matches it returns false and leaves the entry as it was set.
    EXPECT_FALSE(missing->getFromServices());
    EXPECT_EQ(missing->names(), iastringlist{u"nothere"});
}

TEST_F(NetworkFiles, BadEntriesChangeNothing) {
    auto e = m_service->createServicesEntry();
    EXPECT_THROW(e->addName(u"two words"), ESyException);
    EXPECT_THROW(e->addName(u"has#hash"), ESyException);
    EXPECT_THROW(e->setPort(65536), ESyException);
    EXPECT_THROW(e->setPort(-1), ESyException);
    EXPECT_THROW(e->setDescription(u"two\nlines"), ESyException);
    // 70000 is out of range, so set throws before storing the name or protocol, and names() stays
    // empty.
    EXPECT_THROW(e->set(u"ok", u"tcp", 70000), ESyException);
    EXPECT_TRUE(e->names().empty());  // a failed set leaves the entry as it was
    EXPECT_THROW(e->addToServices(SY_WRITE_APPEND), ESyException);  // no name
    e->addName(u"noproto");
    EXPECT_THROW(e->addToServices(SY_WRITE_APPEND), ESyException);
    e->setProtocol(u"tcp");
    // A mode cast from the number 2 is refused like the entries without name or protocol above.
    EXPECT_THROW(e->addToServices(static_cast<eSyWriteMode>(2)), ESyException);
    // None of the refused calls above touched the file.
    EXPECT_EQ(m_root.read("services"), kServices);

    auto h = m_service->createHostsEntry();
    EXPECT_THROW(h->addAddress(u"10.0.0.300"), ESyException);
    EXPECT_THROW(h->addName(u"bad name"), ESyException);
    EXPECT_THROW(h->set(u"ok", u"not-an-address"), ESyException);
    h->addName(u"lonely");
    EXPECT_THROW(h->addToHosts(SY_WRITE_APPEND), ESyException);  // no address
    EXPECT_EQ(m_root.read("hosts"), kHosts);
}

TEST_F(NetworkFiles, ControlCharactersInNamesAreRefused) {
    // The explicit length 5 keeps the NUL inside the string; a bare literal would end at it.
    const iastring bad[] = {iastring(u"ho\0st", 5), u"line\nbreak", u"tab\tname", u"cr\r"};
    for (const auto& name : bad) {
        SCOPED_TRACE(toUtf8(name));
        auto h = m_service->createHostsEntry();
        EXPECT_THROW(h->addName(name), ESyException);
        EXPECT_THROW(h->set(name, u"10.0.0.1"), ESyException);
        auto s = m_service->createServicesEntry();
        EXPECT_THROW(s->addName(name), ESyException);
        EXPECT_THROW(s->setProtocol(name), ESyException);
    }
    EXPECT_EQ(m_root.read("hosts"), kHosts);
    EXPECT_EQ(m_root.read("services"), kServices);
}

TEST_F(NetworkFiles, ALastLineWithoutLineEndIsKeptAsItWas) {
    const std::string open = "# no line end at the end\n10.0.0.5\tdb\n10.0.0.6\tapp";
    struct Case {
        const char* what;
        const char16_t* name;
        const char16_t* address;
        eSyWriteMode mode;
        std::string expected;
    } cases[] = {
        {"replace elsewhere", u"db", u"10.0.0.7", SY_WRITE_REPLACE, "# no line end at the end\n10.0.0.7\tdb\n10.0.0.6\tapp"},
        {"append after it", u"new", u"10.0.0.8", SY_WRITE_APPEND, open + "\n10.0.0.8\tnew\n"},
        {"replace the last line", u"app", u"10.0.0.9", SY_WRITE_REPLACE, "# no line end at the end\n10.0.0.5\tdb\n10.0.0.9\tapp\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_root.write({"hosts", open});
        auto e = m_service->createHostsEntry();
        e->set(c.name, c.address);
        e->addToHosts(c.mode);
        EXPECT_EQ(m_root.read("hosts"), c.expected);
    }
}

TEST_F(NetworkFiles, HostsMergeModes) {
    struct Case {
        const char* what;
        std::vector<std::u16string> names, addresses;
        eSyWriteMode mode;
        std::string expected;
    } cases[] = {
        {"append", {u"new", u"new.example.com"}, {u"10.0.0.9", u"fd00:0::9"}, SY_WRITE_APPEND,
         std::string(kHosts) + "10.0.0.9\tnew new.example.com\nfd00::9\tnew new.example.com\n"},
        {"append present", {u"app", u"db-old"}, {u"10.0.0.6"}, SY_WRITE_APPEND, kHosts},
        {"replace takes the names off other lines", {u"db"}, {u"10.0.0.7"}, SY_WRITE_REPLACE,
         "# static table\n127.0.0.1\tlocalhost\n10.0.0.7\tdb\n10.0.0.5\tdb.example.com\t# database\n"
         "10.0.0.6\tapp db-old\n::1\tlocalhost ip6-localhost\n"},
        {"replace drops emptied lines", {u"app", u"DB-OLD"}, {u"10.0.0.8"}, SY_WRITE_REPLACE_NAME,
         "# static table\n127.0.0.1\tlocalhost\n10.0.0.5\tdb db.example.com\t# database\n"
         "10.0.0.8\tapp DB-OLD\n::1\tlocalhost ip6-localhost\n"},
        {"replace, nothing there", {u"fresh"}, {u"10.1.1.1"}, SY_WRITE_REPLACE, std::string(kHosts) + "10.1.1.1\tfresh\n"},
        {"remove names", {u"db.example.com", u"app"}, {}, SY_WRITE_REMOVE,
         "# static table\n127.0.0.1\tlocalhost\n10.0.0.5\tdb\t# database\n10.0.0.6\tdb-old\n::1\tlocalhost ip6-localhost\n"},
        {"remove by address", {}, {u"0:0::1"}, SY_WRITE_REMOVE_NAME,
         "# static table\n127.0.0.1\tlocalhost\n10.0.0.5\tdb db.example.com\t# database\n10.0.0.6\tapp db-old\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_root.write({"hosts", kHosts});
        auto e = m_service->createHostsEntry();
        for (auto& n : c.names) e->addName(n);
        for (auto& a : c.addresses) e->addAddress(a);
        e->addToHosts(c.mode);
        EXPECT_EQ(m_root.read("hosts"), c.expected);
    }
}

TEST_F(NetworkFiles, HostsEntryFromTheFile) {
    auto e = m_service->createHostsEntry();
    e->addName(u"LOCALHOST");
    ASSERT_TRUE(e->getFromHosts());
    // The name is matched case-insensitively on both localhost lines; their addresses and names
    // are gathered in file order, and toString() gives the first name then the addresses.
    EXPECT_EQ(e->addresses(), (iastringlist{u"127.0.0.1", u"::1"}));
    EXPECT_EQ(e->names(), (iastringlist{u"localhost", u"ip6-localhost"}));
    EXPECT_EQ(e->toString(), u"localhost 127.0.0.1 ::1");
    EXPECT_EQ(e->addressesText(), u"127.0.0.1 ::1");

    auto byAddress = m_service->createHostsEntry();
    byAddress->addAddress(u"10.0.0.5");
    ASSERT_TRUE(byAddress->getFromHosts());
    EXPECT_EQ(byAddress->names(), (iastringlist{u"db", u"db.example.com"}));

    auto none = m_service->createHostsEntry();
    none->set(u"unknown", u"10.9.9.9");
    EXPECT_FALSE(none->getFromHosts());
    EXPECT_EQ(none->names(), iastringlist{u"unknown"});
}

TEST_F(NetworkFiles, ReplacementKeepsModeOwnerAclAndLinks) {
    const std::string real = m_root.etc("hosts.real");
    // hosts.real gets mode 0640 and an ACL naming user 65534; hosts becomes a symlink to it and
    // the real file gets group 42.
    m_root.write({"hosts.real", kHosts, 0640, "u::rw-,u:65534:r--,g::r--,m::r--,o::---"});
    fs::remove(m_root.etc("hosts"));
    fs::create_symlink("hosts.real", m_root.etc("hosts"));
    ASSERT_EQ(chown(real.c_str(), 0, 42), 0);

    auto e = m_service->createHostsEntry();
    e->set(u"added", u"10.2.2.2");
    e->addToHosts(SY_WRITE_APPEND);

    // The write goes through the symlink to hosts.real and leaves the link, the group and the ACL
    // as they were.
    EXPECT_TRUE(fs::is_symlink(m_root.etc("hosts")));
    EXPECT_EQ(m_root.read("hosts.real"), std::string(kHosts) + "10.2.2.2\tadded\n");
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, 42u);
    acl_t acl = acl_get_file(real.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    EXPECT_STREQ(text, "user::rw-,user:65534:r--,group::r--,mask::r--,other::---");
    acl_free(text);
    acl_free(acl);
    // No temporary file is left beside it.
    size_t files = 0;
    for ([[maybe_unused]] auto& entry : fs::directory_iterator(m_root.at("etc"))) ++files;
    // Only hosts, hosts.real and services are in etc, so no temporary or lock file remains.
    EXPECT_EQ(files, 3u);  // hosts, hosts.real, services

    // A write that changes nothing leaves the file alone.
    struct stat before {}, after {};
    ASSERT_EQ(stat(real.c_str(), &before), 0);
    e->addToHosts(SY_WRITE_APPEND);
    ASSERT_EQ(stat(real.c_str(), &after), 0);
    // The line is already there, so the file is not rewritten: the same inode shows no new file
    // took its place.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(NetworkFiles, MissingFilesAreCreatedOnWrite) {
    fs::remove(m_root.etc("services"));
    // A missing file reads as empty: nothing is found and nothing throws.
    EXPECT_FALSE(m_service->findServiceByName(u"ssh", u""));
    auto e = m_service->createServicesEntry();
    e->set(u"first", u"tcp", 1234);
    e->addToServices(SY_WRITE_APPEND);
    EXPECT_EQ(m_root.read("services"), "first\t1234/tcp\n");
    // The created file holds just the new line, without a comment since no description was set,
    // and has mode 0644.
    EXPECT_EQ(fs::status(m_root.etc("services")).permissions(), static_cast<fs::perms>(0644));
}

TEST_F(NetworkFiles, ServicePortsOfAProtocol) {
    struct Case {
        const char16_t* protocol;
        std::vector<int> ports;
    } cases[] = {{u"tcp", {22, 53, 80, 4000}}, {u"UDP", {53}}, {u"", {22, 53, 80, 4000}}, {u"sctp", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(toUtf8(c.protocol));
        EXPECT_EQ(m_service->servicePorts(c.protocol), c.ports);
    }
    m_root.write({"services", "late\t9/tcp\n"});
    EXPECT_EQ(m_service->servicePorts(u"tcp"), std::vector<int>{9}) << "a changed file is read again";
}

// Two processes each append five lines at once; none may be lost, the original lines must stay
// first, and no services.lock may remain.
TEST_F(NetworkFiles, WritersInTwoProcessesKeepEachOthersLines) {
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = 0;
            try {
                CSyslibConfig config;
                config.root = m_root.path();
                auto service = makeNetworkService(config);
                for (int i = 0; i < 5; ++i) {
                    auto e = service->createServicesEntry();
                    // Child c writes names "wc-i" at port 7000 + 10c + i, so c = 1, i = 4 gives
                    // w1-4 at 7014.
                    e->set(quillon::fromUtf8("w" + std::to_string(c) + "-" + std::to_string(i)), u"tcp", 7000 + 10 * c + i);
                    e->addToServices(SY_WRITE_APPEND);
                }
            } catch (...) {
                rc = 1;
            }
            _exit(rc);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = m_root.read("services");
    // rfind with position 0 returns 0 only when the text starts with kServices.
    EXPECT_EQ(text.rfind(kServices, 0), 0u) << "the old lines stay as they were";
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 5; ++i) {
            const std::string line = "\nw" + std::to_string(c) + "-" + std::to_string(i) + "\t" + std::to_string(7000 + 10 * c + i) + "/tcp\n";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    EXPECT_FALSE(fs::exists(m_root.etc("services.lock")));
}

}  // namespace
