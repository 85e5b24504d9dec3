// A password never shows where another process or a reader could see it: in the argument
// vector or environment of the tools the account service runs, in the root's files in
// clear text, or in the text of a failure.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "host/sy/account.h"
#include "support/procwatcher.h"
#include "support/system_root.h"
#include "support/tempdir.h"
#include "syslib/account_tool.h"
#include "syslib/services.h"

namespace fs = std::filesystem;
using quillon::fromUtf8;
using quillon::toUtf8;
using testing_support::CProcWatcher;
using testing_support::CSystemRoot;
using testing_support::uniqueSecret;

namespace {

class AccountSecret : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root.at("home"));
        m_service = makeAccountService(m_root.config("testhost"));
    }

    std::string shadowHash(const std::string& user) {
        std::istringstream in(m_root.read("shadow"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(user + ":", 0) == 0) return line.substr(user.size() + 1, line.find(':', user.size() + 1) - user.size() - 1);
        return {};
    }
    // Every file under the root that holds TEXT.
    std::string filesHolding(const std::string& text) {
        std::string out;
        for (auto& e : fs::recursive_directory_iterator(m_root.path()))
            if (e.is_regular_file() && testing_support::readFile(e.path().string()).find(text) != std::string::npos) out += e.path().string() + " ";
        return out;
    }

    CSystemRoot m_root{{"passwd", "root:x:0:0:root:/root:/bin/bash\n"},
                       {"group", "root:x:0:\nusers:x:100:\n"},
                       {"shadow", "root:*:19000:0:99999:7:::\n"},
                       {"gshadow", "root:*::\nusers:*::\n"},
                       {"login.defs", "UID_MIN 2000\nUID_MAX 60000\nGID_MIN 2000\nGID_MAX 60000\nUSERGROUPS_ENAB no\n"}};
    std::shared_ptr<ISyAccountService> m_service;
};

// The watcher finds what the tests below look for; without this their silence proves nothing.
TEST_F(AccountSecret, WatcherSeesASecretInArgvAndEnvironment) {
    std::string inArgv = uniqueSecret("argv"), inEnv = uniqueSecret("env");
    CProcWatcher w({inArgv, inEnv});
    std::string envVar = "KT_CANARY=" + inEnv;
    const char* argv[] = {"/bin/sh", "-c", "sleep 0.3", inArgv.c_str(), nullptr};
    const char* envp[] = {envVar.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), const_cast<char**>(envp)), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    w.stop();
    std::string all;
    for (auto& l : w.leaks) all += l + "\n";
    EXPECT_NE(all.find("cmdline"), std::string::npos) << all;
    EXPECT_NE(all.find("environ"), std::string::npos) << all;
    EXPECT_TRUE(w.sawProgram("/bin/sh"));
}

TEST_F(AccountSecret, PasswordsReachNoChildArgvOrEnvironment) {
    std::vector<std::string> passwords;
    std::set<std::string> toolsSeen;
    int runs = 0, useraddSeen = 0;
    // A tool can run between two scans; a few more users make sure useradd was watched.
    for (; runs < 3 || (useraddSeen == 0 && runs < 20); ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        std::string name = "sec" + std::to_string(runs);
        std::string first = uniqueSecret("first"), second = uniqueSecret("second");
        passwords.insert(passwords.end(), {first, second});

        CProcWatcher w({first, second});
        CSyNewUser nu;
        nu.name = fromUtf8(name);
        nu.groups = {u"users"};
        nu.password = fromUtf8(first);
        auto user = m_service->createUser(nu);
        std::string firstHash = shadowHash(name);
        user->setPassword(fromUtf8(second));
        std::string secondHash = shadowHash(name);
        user->setDescription(u"after the password");
        w.stop();

        std::string all;
        for (auto& l : w.leaks) all += l + "\n";
        EXPECT_TRUE(w.leaks.empty()) << all;
        // Hashed, a password is no more welcome on a command line.
        ASSERT_EQ(firstHash.rfind('$', 0), 0u) << firstHash;
        ASSERT_EQ(secondHash.rfind('$', 0), 0u) << secondHash;
        EXPECT_FALSE(w.childTextHolds(firstHash));
        EXPECT_FALSE(w.childTextHolds(secondHash));
        EXPECT_TRUE(user->checkPassword(fromUtf8(second)));

        useraddSeen += w.sawProgram("/usr/sbin/useradd");
        for (auto* tool : {"/usr/sbin/useradd", "/usr/sbin/usermod", "/usr/sbin/chpasswd"})
            if (w.sawProgram(tool)) toolsSeen.insert(tool);
        EXPECT_GT(w.scans, 0);
    }
    EXPECT_GT(useraddSeen, 0) << "useradd was never seen in " << runs << " runs: the watcher proved nothing";
    std::cout << "useradd seen in " << useraddSeen << " of " << runs << " runs; tools seen:";
    for (auto& t : toolsSeen) std::cout << " " << t;
    std::cout << "\n";

    for (auto& p : passwords) EXPECT_EQ(filesHolding(p), "") << "a password in clear text";
}

// Refused passwords and failing changes: the text names what failed, never the password,
// and a refused new user is not left behind.
TEST_F(AccountSecret, FailuresNeverShowThePassword) {
    CSyNewUser nu;
    nu.name = u"holder";
    auto holder = m_service->createUser(nu);
    std::string pw = uniqueSecret("fail");

    auto newUser = [&](const char16_t* name, std::string password, iastringlist groups = {}, const char16_t* id = u"") {
        CSyNewUser u;
        u.name = name;
        u.id = id;
        u.groups = std::move(groups);
        u.password = fromUtf8(password);
        m_service->createUser(u);
    };
    struct Case {
        const char* what;
        std::function<void()> call;
        ESyException::Kind kind;
        const char16_t* notCreated;  // a user that must not exist afterwards
    } cases[] = {
        {"line break", [&] { holder->setPassword(fromUtf8(pw + "\nroot:owned")); }, ESyException::INVALID_ARGUMENT, nullptr},
        {"carriage return", [&] { holder->setPassword(fromUtf8(pw + "\r")); }, ESyException::INVALID_ARGUMENT, nullptr},
        {"NUL", [&] { holder->setPassword(fromUtf8(pw + std::string(1, '\0') + "x")); }, ESyException::INVALID_ARGUMENT, nullptr},
        {"new user, line break", [&] { newUser(u"nl", pw + "\n"); }, ESyException::INVALID_ARGUMENT, u"nl"},
        {"new user, name taken", [&] { newUser(u"root", pw); }, ESyException::OS_ERROR, nullptr},
        {"new user, id taken", [&] { newUser(u"dup", pw, {}, u"0"); }, ESyException::OS_ERROR, u"dup"},
        {"new user, unknown group", [&] { newUser(u"nogrp", pw, {u"nosuch"}); }, ESyException::NOT_FOUND, u"nogrp"},
        {"new user, bad id", [&] { newUser(u"badid", pw, {}, u"x1"); }, ESyException::INVALID_ARGUMENT, u"badid"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            ADD_FAILURE() << "no failure";
        } catch (const ESyException& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            EXPECT_NE(std::string(e.what()), "");
            EXPECT_EQ(std::string(e.what()).find(pw), std::string::npos) << e.what();
            EXPECT_EQ(toUtf8(e.getText()).find(pw), std::string::npos);
        }
        if (c.notCreated) {
            EXPECT_FALSE(m_service->findAccount(c.notCreated, SY_ACCOUNT_USER));
        }
        EXPECT_FALSE(holder->hasPassword());
    }

    // The entry or the whole shadow file gone from under the service.
    std::string shadow = m_root.read("shadow");
    std::string without = shadow;
    without.erase(without.find("holder:"), without.find('\n', without.find("holder:")) + 1 - without.find("holder:"));
    for (const std::string& text : {without, std::string()}) {
        SCOPED_TRACE(text.empty() ? "no etc/shadow" : "no entry");
        if (text.empty())
            fs::remove(m_root.etc("shadow"));
        else
            m_root.write({"shadow", text, 0640});
        try {
            holder->setPassword(fromUtf8(pw));
            ADD_FAILURE() << "no failure";
        } catch (const ESyException& e) {
            EXPECT_EQ(std::string(e.what()).find(pw), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("shadow"), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(filesHolding(pw.substr(3)), "");
}

// The way a password reaches chpasswd on the system root: on standard input, never in
// argv, and a failing tool's echo of it is masked in the error text.
TEST_F(AccountSecret, ToolInputStaysOffTheCommandLineAndOutOfErrors) {
    std::string pw = uniqueSecret("stdin");
    CProcWatcher w({pw});
    try {
        syslib::runAccountTool("/bin/sh", {"-c", "cat; exit 3"}, "kt:" + pw + "\n", pw);
        ADD_FAILURE() << "no failure";
    } catch (const ESyException& e) {
        std::string text = e.what();
        EXPECT_EQ(e.kind(), ESyException::OS_ERROR);
        EXPECT_EQ(e.error(), 3);
        EXPECT_EQ(text.find(pw), std::string::npos) << text;
        EXPECT_NE(text.find("kt:*..."), std::string::npos) << text;
        EXPECT_NE(text.find("sh failed (exit status 3)"), std::string::npos) << text;
    }
    w.stop();
    std::string all;
    for (auto& l : w.leaks) all += l + "\n";
    EXPECT_TRUE(w.leaks.empty()) << all;

    // Output beyond what the error keeps, the password on every line: wherever the cut
    // falls, no part of it is left at the end of the text.
    std::string longPw = uniqueSecret("long") + std::string(200, 'q');
    try {
        syslib::runAccountTool("/bin/sh", {"-c", "read -r l; i=0; while [ $i -lt 200 ]; do echo \"$l\"; i=$((i+1)); done; exit 1"},
                               longPw + "\n", longPw);
        ADD_FAILURE() << "no failure";
    } catch (const ESyException& e) {
        std::string text = e.what();
        EXPECT_EQ(text.find(longPw), std::string::npos);
        EXPECT_NE(text.find("*..."), std::string::npos);
        for (size_t n = 4; n < longPw.size() && n <= text.size(); ++n)
            EXPECT_NE(text.compare(text.size() - n, n, longPw, 0, n), 0) << "ends in the first " << n << " characters";
    }

    // A password that is part of the mask itself is masked once, not forever.
    for (const char* tiny : {".", "..", "*", "*..."}) {
        SCOPED_TRACE(tiny);
        try {
            syslib::runAccountTool("/bin/sh", {"-c", "echo 'a. b.. c*... d'; exit 1"}, "x\n", tiny);
            ADD_FAILURE() << "no failure";
        } catch (const ESyException& e) {
            std::string text = e.what();
            EXPECT_EQ(text.rfind("sh failed (exit status 1): a", 0), 0u) << text;
            EXPECT_EQ(text.substr(text.size() - 2), " d") << text;
        }
    }
}

}  // namespace
