#include "support/fault_sweep.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <type_traits>

#include "host/errtext.h"
#include "host/exceptions.h"
#include "support/tempdir.h"
#include "syslib/syscalls.h"

namespace testing_support {
namespace {

using syslib::sys::CSyscalls;

// close and closedir release what they were given even when they fail: the fault comes
// after the real call, or every faulted run would leak a descriptor.
enum class eFault { instead, after };

// The calls a file-changing operation can make. Processes, signals and identities are
// left out: none of the swept operations starts a program.
#define SWEPT_CALLS(X)                                                                                               \
    X(openat, instead) X(close, after) X(read, instead) X(write, instead) X(pread, instead) X(lseek, instead)       \
    X(fsync, instead) X(fdatasync, instead) X(syncfs, instead) X(copyFileRange, instead) X(fcntl, instead)          \
    X(flock, instead) X(fstat, instead) X(fstatat, instead) X(statx, instead) X(fchmod, instead) X(fchmodat, instead) \
    X(fchown, instead) X(fchownat, instead) X(utimensat, instead) X(futimens, instead) X(faccessat, instead)         \
    X(fgetxattr, instead) X(getxattr, instead) X(mkdirat, instead) X(mknodat, instead) X(mkostemp, instead)         \
    X(unlinkat, instead) X(renameat, instead) X(renameat2, instead) X(linkat, instead) X(symlinkat, instead)        \
    X(readlinkat, instead) X(realpath, instead) X(fdopendir, instead) X(readdir, instead) X(closedir, after)         \
    X(aclGetFd, instead) X(aclSetFd, instead) X(aclGetFile, instead) X(aclSetFile, instead)

enum eCall {
#define X(name, how) k_##name,
    SWEPT_CALLS(X)
#undef X
};

struct Armed {
    int call = -1;  // none
    long n = 0, seen = 0;
    int error = 0;
    CSyscalls next{};  // where the other calls go
} g_armed;

bool hit(int call) { return g_armed.call == call && ++g_armed.seen == g_armed.n; }

template <class R>
R failed() {
    errno = g_armed.error;
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return R(-1);
}

template <class T>
struct Fn;
template <class R, class... A>
struct Fn<R (*)(A...)> {
    template <auto Member, int Call, eFault How>
    static R call(A... a) {
        if (!hit(Call)) return (g_armed.next.*Member)(a...);
        if constexpr (How == eFault::after) (g_armed.next.*Member)(a...);
        return failed<R>();
    }
};

struct SweptCall {
    const char* name;
    void (*hook)(CSyscalls&);
};
const SweptCall kCalls[] = {
#define X(name, how) \
    {#name, [](CSyscalls& c) { c.name = &Fn<decltype(CSyscalls::name)>::call<&CSyscalls::name, k_##name, eFault::how>; }},
    SWEPT_CALLS(X)
#undef X
};

// Every node below the root, by relative path: its type, mode and content (a link's
// target); the root's own path written as "<root>", so runs in different roots compare.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::string& root) {
    Snapshot out;
    auto neutral = [&](std::string s) {
        for (std::size_t at; (at = s.find(root)) != std::string::npos;) s.replace(at, root.size(), "<root>");
        return s;
    };
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != decltype(it)(); ++it) {
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISREG(st.st_mode)) what += neutral(readFile(path));
        if (S_ISLNK(st.st_mode)) what += neutral(std::filesystem::read_symlink(path).string());
        out[std::filesystem::path(path).lexically_relative(root).string()] = what;
    }
    return out;
}

std::string describe(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::string out;
    for (const auto& [k, v] : a)
        if (!b.count(k)) out += "  + " + k + "\n";
        else if (b.at(k) != v) out += "  ~ " + k + "\n";
    for (const auto& [k, v] : b)
        if (!a.count(k)) out += "  - " + k + "\n";
    return out;
}

// The error names `rel` below `root`, or a directory it is in.
bool namesPathOrParent(const std::string& text, const std::string& root, std::filesystem::path rel) {
    for (; !rel.empty(); rel = rel.parent_path()) {
        const std::string full = root + "/" + rel.string();
        for (std::size_t at = text.find(full); at != std::string::npos; at = text.find(full, at + 1)) {
            const char next = at + full.size() < text.size() ? text[at + full.size()] : ' ';
            if (next == ' ' || next == ')' || next == ':' || next == ',') return true;
        }
    }
    return false;
}

// Every node as it was or as the operation leaves it; a directory counts by being there.
bool eachNodeOldOrNew(const Snapshot& now, const Snapshot& before, const Snapshot& after) {
    auto at = [](const Snapshot& s, const std::string& k) {
        auto it = s.find(k);
        if (it == s.end()) return std::string("<absent>");
        return S_ISDIR(std::stoul(it->second)) ? std::string("<directory>") : it->second;
    };
    std::set<std::string> keys;
    for (const auto* s : {&now, &before, &after})
        for (const auto& [k, v] : *s) keys.insert(k);
    for (const auto& k : keys)
        if (at(now, k) != at(before, k) && at(now, k) != at(after, k)) return false;
    return true;
}

struct Run {
    std::map<std::string, std::string> state;
    std::string root;
    bool threw = false;
    std::string text;
    int error = 0;
    ESyException::Kind kind{};
};

// `base` whole in the run's state, and every node beyond it named by the error.
bool leftoversNamed(const Run& r, const Snapshot& base) {
    for (const auto& [k, v] : base)
        if (!r.state.count(k) || r.state.at(k) != v) return false;
    for (const auto& [k, v] : r.state)
        if (!base.count(k) && !namesPathOrParent(r.text, r.root, k)) return false;
    return true;
}

Run runOnce(const CFaultOp& op, int call, long n, int error) {
    CSystemRoot root;
    for (const auto& f : op.etc) root.write(f);
    if (op.setUp) op.setUp(root);
    auto factory = createSyslibFactory(root.config("testhost"));
    Run r;
    r.root = root.path();
    {
        syslib::sys::CSyscallGuard guard;
        if (op.base) op.base(*guard);
        // Nothing here outlives the run: flushes pass without waiting for the disk, and
        // still fail where the sweep says.
        guard->fsync = guard->fdatasync = guard->syncfs = [](int) { return 0; };
        g_armed = Armed{call, n, 0, error, *guard};
        if (call >= 0) kCalls[call].hook(*guard);
        try {
            op.act(*factory, root);
        } catch (const ESyException& e) {
            r.threw = true;
            r.text = e.what();
            r.error = e.error();
            r.kind = e.kind();
        }
    }
    if (call < 0 || g_armed.seen < n) r.error = -1;  // the fault was never reached
    r.state = snapshot(root.path());
    g_armed = Armed{};
    return r;
}

}  // namespace

int sweepFaults(const CFaultOp& op, const std::vector<int>& errors) {
    const auto oldState = [&] {
        CSystemRoot root;
        for (const auto& f : op.etc) root.write(f);
        if (op.setUp) op.setUp(root);
        return snapshot(root.path());
    }();
    const Run clean = runOnce(op, -1, 0, 0);
    EXPECT_FALSE(clean.threw) << op.what << ": " << clean.text;
    EXPECT_NE(clean.state, oldState) << op.what << ": the operation changes nothing";
    int faulted = 0;
    for (int call = 0; call < int(std::size(kCalls)); ++call) {
        for (int error : errors) {
            for (long n = 1; n < 5000; ++n) {
                Run r = runOnce(op, call, n, error);
                if (r.error == -1) {  // completed before the n-th call: the sweep of this call is over
                    EXPECT_FALSE(r.threw) << op.what << ": " << r.text;
                    break;
                }
                ++faulted;
                SCOPED_TRACE(std::string(op.what) + ": " + kCalls[call].name + " #" + std::to_string(n) + " fails with " +
                             quillon::errnoText(error));
                if (!r.threw) {
                    // Absorbed (an optional step, a fallback): then the work is whole.
                    EXPECT_EQ(r.state, clean.state) << "reported success, but:\n" << describe(r.state, clean.state);
                    continue;
                }
                const std::string at = r.root;
                EXPECT_EQ(r.kind, ESyException::OS_ERROR) << r.text;
                EXPECT_EQ(r.error, error) << r.text;
                EXPECT_NE(r.text.find(quillon::errnoText(error)), std::string::npos) << r.text;
                EXPECT_NE(r.text.find(at), std::string::npos) << "no path named: " << r.text;
                if (r.state == oldState || r.state == clean.state) continue;
                if (op.perNode && eachNodeOldOrNew(r.state, oldState, clean.state)) continue;
                // Something beyond the old or the new state only where the error names it.
                const bool named = leftoversNamed(r, oldState) || leftoversNamed(r, clean.state);
                EXPECT_TRUE(named) << "neither the old nor the new state:\nagainst old:\n"
                                   << describe(r.state, oldState) << "against new:\n"
                                   << describe(r.state, clean.state) << r.text;
            }
        }
    }
    return faulted;
}

}  // namespace testing_support
