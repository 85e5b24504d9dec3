// Watches every process while a test runs: a secret in any command line, or in the
// environment of a child of the test, is a leak.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// NULs of /proc's lists as blanks, for messages.
inline std::string printable(std::string text) {
    for (auto& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// Text no other process has: a fresh random part, with a blank and a colon that a careless
// command line or file format would split.
inline std::string uniqueSecret(const std::string& tag) {
    static std::mt19937_64 rng(std::random_device{}());
    char buf[32];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return "Kt:" + tag + " " + buf;
}

// Scans /proc as fast as it can from start to stop(). Every process whose command line holds
// a secret is a leak; so is a child of this process whose environment holds one. The
// children's command lines and environments are kept for checks of text known only later
// (the hashes).
class CProcWatcher {
public:
    explicit CProcWatcher(std::vector<std::string> secrets) : m_secrets(std::move(secrets)), m_self(getpid()) {
        m_buf.resize(1 << 20);
        m_thread = std::thread([this] {
            while (!m_stop.load(std::memory_order_relaxed)) scan();
        });
    }
    ~CProcWatcher() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

    // Read after stop().
    std::vector<std::string> leaks;
    std::set<std::string> childCommands, childEnvironments;
    long scans = 0;

    bool sawProgram(const std::string& path) const {
        for (auto& c : childCommands)
            if (c.compare(0, c.find('\0'), path) == 0) return true;
        return false;
    }
    bool childTextHolds(const std::string& text) const {
        for (auto* set : {&childCommands, &childEnvironments})
            for (auto& c : *set)
                if (c.find(text) != std::string::npos) return true;
        return false;
    }

private:
    std::string read(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        size_t len = 0;
        for (ssize_t n; len < m_buf.size() && (n = ::read(fd, &m_buf[len], m_buf.size() - len)) > 0;) len += static_cast<size_t>(n);
        ::close(fd);
        return m_buf.substr(0, len);
    }
    pid_t parentOf(const std::string& dir) {
        std::string stat = read(dir + "/stat");
        auto paren = stat.rfind(')');
        int ppid = -1;
        if (paren == std::string::npos || sscanf(stat.c_str() + paren + 1, " %*c %d", &ppid) != 1) return -1;
        return ppid;
    }
    void check(const std::string& text, const std::string& where) {
        for (auto& s : m_secrets)
            if (text.find(s) != std::string::npos) leaks.push_back(where + ": " + printable(text));
    }
    void scan() {
        DIR* d = ::opendir("/proc");
        if (!d) return;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            std::string dir = std::string("/proc/") + e->d_name;
            std::string cmd = read(dir + "/cmdline");
            if (cmd.empty()) continue;  // a kernel thread, a zombie or gone
            check(cmd, dir + "/cmdline");
            if (parentOf(dir) != m_self) continue;
            std::string env = read(dir + "/environ");
            check(env, dir + "/environ");
            childCommands.insert(cmd);
            childEnvironments.insert(env);
        }
        ::closedir(d);
        ++scans;
    }

    std::vector<std::string> m_secrets;
    pid_t m_self;
    std::string m_buf;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace testing_support
