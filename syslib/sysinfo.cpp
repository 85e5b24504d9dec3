/*
 * Answers system questions for a Linux host: names and architecture, kernel version parts,
 * processor count, memory and swap sizes, two special directories, kernel parameters, and reboot
 * or re-login requests. CSystemInfo caches nothing. Each query calls uname or sysinfo again, and
 * either call throws an OS error when it fails. Kernel parameters come from a recursive walk that
 * works relative to directory descriptors and turns each readable regular file into a sysctl-style
 * name with its text. The results are sorted by name and handed out through a restartable
 * iterator. Reboot and re-login requests are only recorded in m_pending, and pendingActions
 * returns a copy of them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "syslib/etcfile.h"
#include "syslib/fsinternal.h"
#include "syslib/oserror.h"
#include "syslib/syscalls.h"
#include "syslib/services.h"
#include "syslib/sysinfo_linux.h"
#include "syslib/vector_iterator.h"

namespace syslib {
namespace {

utsname unameOrThrow() {
    utsname u{};
    if (uname(&u) != 0) throwOsError("uname", "");
    return u;
}

struct sysinfo sysinfoOrThrow() {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) throwOsError("sysinfo", "");
    return si;
}

// Returns the leading run of decimal digits, or "0" when there is none. For example, "0-18-amd64"
// gives "0" and "rc2" gives "0". The cast to unsigned char keeps isdigit defined for bytes above
// 127.
std::string digitsOf(const std::string& part) {
    size_t n = 0;
    while (n < part.size() && std::isdigit(static_cast<unsigned char>(part[n]))) ++n;
    return n == 0 ? "0" : part.substr(0, n);
}

// Values are small texts; a file that says more than this is cut.
constexpr size_t kMaxValue = 65536;

// Reads the whole file named relative to dirFd, keeping at most kMaxValue bytes. When the open
// fails, the function returns false before clearing value. When a read fails, it returns false and
// keeps whatever was read before the failure.
bool readValue(int dirFd, const char* name, std::string& value) {
    Fd fd(sys::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    value.clear();
    char buf[4096];
    bool ok = true;
    // The size is only checked between reads, so it can reach kMaxValue - 1 + 4096 bytes before
    // the loop stops. The resize below trims it back.
    while (value.size() < kMaxValue) {
        ssize_t n = sys::read(fd.get(), buf, sizeof buf);
        // A read of 0 bytes is end of file. A negative read marks failure, and both cases end the
        // loop on the next line.
        if (n < 0) ok = false;
        if (n <= 0) break;
        value.append(buf, static_cast<size_t>(n));
    }
    if (value.size() > kMaxValue) value.resize(kMaxValue);
    // Only one trailing newline is dropped, so "1\n\n" leaves "1\n".
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return ok;
}

// sysctl(8) names: directories joined with ".", and a "." inside a file or directory name
// (an interface "eth0.100") written as "/".
std::string sysctlComponent(std::string name) {
    // For example, "eth0.100" becomes "eth0/100", so it is not read as two levels of the name.
    std::replace(name.begin(), name.end(), '.', '/');
    return name;
}

// /proc/sys is at most five levels deep (net.ipv4.conf.eth0.forwarding); the bound only
// guards against a tree that is not what it should be.
constexpr int kMaxDepth = 8;

// A directory that cannot be read below the top is left out, as sysctl -a leaves it out.
void walk(const Fd& dir, const std::string& path, const std::string& prefix, int depth, std::vector<CSyNameValue>& out) {
    // At depth 0 a listing failure is rethrown, so a missing or unreadable parameter tree reaches
    // the caller. Deeper failures drop only that subtree.
    std::vector<fs::DirEntry> entries;
    try {
        entries = fs::readDirectory(dir.get(), path);
    } catch (const ESyException&) {
        if (depth == 0) throw;
        return;
    }
    for (const auto& e : entries) {
        const char* name = e.name.c_str();
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW makes a symlink neither a directory nor a regular file, so it is
        // skipped. An entry that vanished after the listing is skipped too.
        if (sys::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // At kMaxDepth the files of this directory are still read, but no deeper directory is
            // entered.
            if (depth >= kMaxDepth) continue;
            // O_NOFOLLOW refuses a symlink that took the directory's place after the fstatat. The
            // prefix grows one level per directory: "" becomes "net." and then "net.ipv4.", so the
            // file ip_forward is named "net.ipv4.ip_forward".
            Fd sub(sys::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
            if (sub) walk(sub, path + "/" + e.name, prefix + sysctlComponent(e.name) + ".", depth + 1, out);
        } else if (S_ISREG(st.st_mode) && (st.st_mode & 0444)) {
            // A parameter the kernel refuses to show (EPERM, EIO of an unset secret) is
            // left out, as sysctl -a leaves it out.
            std::string value;
            // Only files with at least one read bit in the 0444 mask reach here. An empty file
            // gives an empty value rather than being left out.
            if (readValue(dir.get(), name, value))
                out.emplace_back(quillon::fromUtf8(prefix + sysctlComponent(e.name)), quillon::fromUtf8(value));
        }
    }
}

// Kernel parameters can be walked again from the start.
class CParameterIterator final : public CVectorIterator<CSyNameValue, IIaPIterGeneric<CSyNameValue>> {
public:
    using CVectorIterator::CVectorIterator;
    // Rewinds over the same snapshot; the tree is not read again.
    void first() override { m_pos = 0; }
};

class CSystemInfo final : public ISySystemInfo {
public:
    // m_root prefixes the special directories. m_kernelDir is the tree that kernelParameters
    // walks.
    CSystemInfo(std::string root, std::string kernelDir) : m_root(std::move(root)), m_kernelDir(std::move(kernelDir)) {}

    iastring osName() const override { return u"linux"; }
    // The compiled-for machine, unlike runtimeOSFAName, which asks the running kernel. An i686
    // build on an x86_64 kernel gives "linux-i686" here and "linux-x86_64" there.
    iastring osFAName() const override { return quillon::fromUtf8(std::string("linux-") + buildMachine()); }
    iastring runtimeOSFAName() const override { return quillon::fromUtf8("linux-" + std::string(unameOrThrow().machine)); }
    // The fields are joined with single spaces. A field that holds spaces itself cannot be split
    // back out of the result.
    iastring osUname() const override {
        utsname u = unameOrThrow();
        return quillon::fromUtf8(std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " + u.machine);
    }
    // Each version part calls uname and parses the release again.
    iastring osVersionMajor() const override { return quillon::fromUtf8(release().major); }
    iastring osVersionMinor() const override { return quillon::fromUtf8(release().minor); }
    iastring osVersionBuild() const override { return quillon::fromUtf8(release().build); }
    // The text is "64" or "32", as bitsOfMachine decides for the running machine.
    iastring osBits() const override { return quillon::fromUtf8(std::to_string(bitsOfMachine(unameOrThrow().machine))); }
    std::uint16_t cpuCount() const override {
        // The processors this process may run on, as nproc(1) counts them: a container or
        // a CPU set can give the installer fewer than the machine has online.
        cpu_set_t set;
        CPU_ZERO(&set);
        // Pid 0 asks about the calling thread. A failed call counts 0 and falls through to the
        // online count; sysconf's -1 on error falls through to 1.
        long n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
        if (n < 1) n = sysconf(_SC_NPROCESSORS_ONLN);
        if (n < 1) n = 1;
        // The count is capped so that it fits in std::uint16_t.
        return static_cast<std::uint16_t>(std::min<long>(n, 0xFFFF));
    }
    iastring platform() const override { return quillon::fromUtf8(unameOrThrow().machine); }
    iastring cpuFamily() const override { return quillon::fromUtf8(cpuFamilyOfMachine(unameOrThrow().machine)); }
    double ramSizeMB() const override {
        auto si = sysinfoOrThrow();
        // totalram is counted in units of mem_unit bytes, and the product is taken in double. For
        // example, 8388608 units of 1024 bytes gives 8192 MB.
        return static_cast<double>(si.totalram) * si.mem_unit / (1024.0 * 1024.0);
    }
    double swapSizeMB() const override {
        auto si = sysinfoOrThrow();
        return static_cast<double>(si.totalswap) * si.mem_unit / (1024.0 * 1024.0);
    }
    iastring specialDirectory(eSySpecialDir which) const override {
        switch (which) {
        // Any value outside these two cases leaves the switch and reaches throwInvalid, with its
        // number in the message.
        case SY_DIR_WINDOWS: return quillon::fromUtf8(rootPath(m_root, "etc"));
        case SY_DIR_SYSTEM: return quillon::fromUtf8(rootPath(m_root, "usr/bin"));
        }
        throwInvalid("unknown special directory " + std::to_string(static_cast<int>(which)));
    }
    CIaRef<IIaPIterGeneric<CSyNameValue>> kernelParameters() const override {
        // Each call walks the whole tree again and gives the iterator its own sorted copy.
        return makeRef<CParameterIterator>(readKernelParameters(m_kernelDir));
    }
    void requestReboot(const iastring&, const iastring& command) override {
        // The first argument is ignored. The command "setup.sh" gives the text "reboot the
        // machine, then run: setup.sh".
        m_pending.push_back({CSyPendingAction::REBOOT, {}, command, u"reboot the machine" + thenRun(command)});
    }
    void requestReLogin(const iastring& user, const iastring&, const iastring& command) override {
        iastring text = u"log in again";
        // For example, user "u1" with no command gives "log in again as u1".
        if (!user.empty()) text += u" as " + user;
        m_pending.push_back({CSyPendingAction::RELOGIN, user, command, text + thenRun(command)});
    }
    // Nothing in this class clears the list.
    std::vector<CSyPendingAction> pendingActions() const override { return m_pending; }

private:
    // An empty command adds nothing to the text.
    static iastring thenRun(const iastring& command) { return command.empty() ? iastring() : u", then run: " + command; }
    CKernelVersion release() const { return parseKernelRelease(unameOrThrow().release); }

    std::string m_root;
    std::string m_kernelDir;
    std::vector<CSyPendingAction> m_pending;
};

}  // namespace

CKernelVersion parseKernelRelease(const std::string& release) {
    CKernelVersion v{"0", "0", "0"};
    // The three fields are filled in order. A part the loop does not reach keeps its "0".
    std::string* parts[] = {&v.major, &v.minor, &v.build};
    size_t start = 0;
    for (auto* part : parts) {
        if (start > release.size()) break;
        auto dot = release.find('.', start);
        *part = digitsOf(release.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        // "6.1-rc2": the version ends where a part is not only digits.
        if (dot == std::string::npos || part->size() != (dot - start)) break;
        start = dot + 1;
    }
    return v;
}

// Chosen at compile time. The little-endian ppc64 test comes first because big- and little-endian
// builds both define __powerpc64__.
const char* buildMachine() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "i686";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armv7l";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "ppc64le";
#elif defined(__powerpc64__)
    return "ppc64";
#elif defined(__s390x__)
    return "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__loongarch64)
    return "loongarch64";
#else
    return "unknown";
#endif
}

std::string cpuFamilyOfMachine(const std::string& machine) {
    static const std::pair<const char*, const char*> kFamilies[] = {
        {"x86_64", "x86"}, {"amd64", "x86"}, {"i386", "x86"}, {"i486", "x86"}, {"i586", "x86"}, {"i686", "x86"},
        {"aarch64", "arm"}, {"arm", "arm"}, {"ppc", "ppc"}, {"s390", "s390"}, {"mips", "mips"},
        {"riscv", "riscv"}, {"sparc", "sparc"},
    };
    // Prefixes are tried in table order and the first match wins: "armv7l" gives "arm" and
    // "ppc64le" gives "ppc". An unmatched name such as "loongarch64" comes back unchanged.
    for (const auto& [prefix, family] : kFamilies)
        if (machine.rfind(prefix, 0) == 0) return family;
    return machine;
}

int bitsOfMachine(const std::string& machine) {
    // Any "64" in the name means 64 bits: "aarch64" and "ppc64le" give 64, "armv7l" gives 32.
    // s390x and alpha are named because they contain no "64".
    return machine.find("64") != std::string::npos || machine == "s390x" || machine == "alpha" ? 64 : 32;
}

std::vector<CSyNameValue> readKernelParameters(const std::string& dir) {
    std::vector<CSyNameValue> out;
    // An open failure throws with dir in the message. walk starts at depth 0, so an unreadable top
    // also throws.
    Fd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) throwOsError("open", dir);
    walk(fd, dir, "", 0, out);
    // The sort compares names only.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::unique_ptr<ISySystemInfo> makeSystemInfoAt(const std::string& root, const std::string& kernelDir) {
    // Lets a caller point the root and the kernel parameter tree at any directories.
    return std::make_unique<CSystemInfo>(root, kernelDir);
}

}  // namespace syslib

std::shared_ptr<ISySystemInfo> makeSystemInfo(const CSyslibConfig& config) {
    // config.root applies to the special directories only. Kernel parameters are read from
    // /proc/sys whatever the root is.
    return syslib::makeSystemInfoAt(config.root, "/proc/sys");
}
