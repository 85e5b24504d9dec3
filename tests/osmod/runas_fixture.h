// For the classes that run programs as another user: a temporary system root that knows
// root and nobody (with the machine's ids: nobody is the one real account a test may use),
// nobody's password the canary below, and the test's directory as working directory.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "osmod/module_fixture.h"

namespace runas_test {

// Must never appear in a log, a trace or a key-database write.
inline const char* const kCanary = "Canary-7Qx-kestrum";
inline const char* const kCanaryHash =
    "$6$kestrumcanary$vLLccrKCvwbNthzYe3ygGy1skbbCNmkQAY6iXltbGzqG..R7YaZPnnaVm3OMz/JsWuOJPniki2sNcX.UR0DYE0";

class RunAsFixture : public testing_support::ModuleTest {
protected:
    void SetUp() override {
        traceOn = true;  // a secret must not reach the trace either
        ModuleTest::SetUp();
        if (const passwd* nobody = getpwnam("nobody")) {  // the machine's entry is only read
            nobodyUid = nobody->pw_uid;
            nobodyGid = nobody->pw_gid;
        }
        std::filesystem::create_directories(dir.path() / "etc");
        write("etc/passwd", "root:x:0:0:root:/root:/bin/sh\nnobody:x:" + std::to_string(nobodyUid) + ":" +
                                std::to_string(nobodyGid) + ":nobody:/nonexistent:/usr/sbin/nologin\n");
        write("etc/group", "root:x:0:\nnogroup:x:" + std::to_string(nobodyGid) + ":\n");
        write("etc/shadow", std::string("root:*:19000:0:99999:7:::\nnobody:") + kCanaryHash + ":19000:0:99999:7:::\n");
        write("etc/login.defs", "ENV_PATH\tPATH=/usr/bin:/bin\n");
        ::chmod(dir.path().c_str(), 0755);  // nobody works in it
        m_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        std::filesystem::current_path(m_cwd);
        ModuleTest::TearDown();
    }

    static bool canRunAsNobody() { return geteuid() == 0 && getpwnam("nobody") != nullptr; }

    std::string at(const std::string& rel) { return dir / rel; }
    iastring p(const std::string& rel) { return quillon::fromUtf8(dir / rel); }
    void write(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        std::filesystem::create_directories(std::filesystem::path(dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << content;
        ::chmod(at(rel).c_str(), mode);
    }
    std::string read(const std::string& rel) { return testing_support::readFile(at(rel)); }
    bool there(const std::string& rel) {
        struct stat st {};
        return ::lstat(at(rel).c_str(), &st) == 0;
    }
    // Log lines (type "log") containing `part`.
    std::vector<std::string> logsWith(const std::string& part) {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"log\"") && has(l, part)) out.push_back(l);
        return out;
    }
    // Everything the installer wrote about the run: both logs, with trace lines.
    std::string allLogs() {
        logLines();
        return read("quillon.log") + read("quillon.jsonl");
    }

    uid_t nobodyUid = 65534;
    gid_t nobodyGid = 65534;

private:
    std::filesystem::path m_cwd;
};

}  // namespace runas_test
