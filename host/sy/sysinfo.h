// System-information service: OS names, versions, memory, special directories,
// kernel parameters, pending actions.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "host/syslib.h"

// FA names: "linux-" followed by a machine name as uname(2) reports it: "linux-x86_64",
// "linux-i686", "linux-aarch64", "linux-armv7l" ... The FA name is the machine this
// library was built for; the runtime FA name the machine the kernel reports now (a
// 32-bit build on a 64-bit kernel: "linux-i686" and "linux-x86_64").
//
// Special directories, below the system root (--root DIR gives DIR/etc ...):
//   which           meaning                              POSIX
//   SY_DIR_WINDOWS  the operating system's directory     <root>/etc
//   SY_DIR_SYSTEM   the system's programs directory      <root>/usr/bin
// etc holds the system's own configuration files, as the Windows directory does;
// usr/bin the system's programs (Debian's merged /usr makes /bin the same directory).
enum eSySpecialDir { SY_DIR_WINDOWS = 0, SY_DIR_SYSTEM = 1 };

// A reboot or new login that a step asked for. Nothing is done during the run: the host
// reports the list at its end. Passwords are never kept.
struct CSyPendingAction {
    enum Kind { REBOOT = 0, RELOGIN = 1 };
    Kind kind;
    iastring user;     // RELOGIN: the account to log in again; "" : none given
    iastring command;  // to run after the reboot or login, as given; may be ""
    iastring text;     // one line for the host's report
};

using CSyNameValue = std::pair<iastring, iastring>;

class ISySystemInfo {
public:
    virtual ~ISySystemInfo() = default;
    virtual iastring osName() const = 0;         // "linux"
    virtual iastring osFAName() const = 0;       // "linux-x86_64" (built for)
    virtual iastring runtimeOSFAName() const = 0;  // "linux-x86_64" (running on)
    // sysname nodename release version machine, as `uname -a` orders them.
    virtual iastring osUname() const = 0;
    // From the kernel release "6.1.0-18-amd64": "6", "1", "0"; a missing part is "0".
    virtual iastring osVersionMajor() const = 0;
    virtual iastring osVersionMinor() const = 0;
    virtual iastring osVersionBuild() const = 0;
    virtual iastring osBits() const = 0;  // "64" or "32": the running kernel's word size
    virtual std::uint16_t cpuCount() const = 0;  // processors this process may use (nproc)
    // The hardware platform as uname(2) names the machine ("x86_64", "aarch64"), and its
    // processor family ("x86", "arm", "ppc", "s390", "mips", "riscv", "sparc"; else the machine).
    virtual iastring platform() const = 0;
    virtual iastring cpuFamily() const = 0;
    virtual double ramSizeMB() const = 0;
    virtual double swapSizeMB() const = 0;
    // The directory in the operating system's form, for ISyFileSystem to make a path of.
    virtual iastring specialDirectory(eSySpecialDir which) const = 0;
    // Every readable parameter of the running kernel (/proc/sys), in sysctl(8) names
    // ("kernel.ostype", "net.ipv4.conf.eth0/100.forwarding"), sorted by name; a value
    // loses its trailing line break and keeps every other character.
    virtual CIaRef<IIaPIterGeneric<CSyNameValue>> kernelParameters() const = 0;
    // Recorded, never executed; the password is only accepted.
    virtual void requestReboot(const iastring& password, const iastring& command) = 0;
    virtual void requestReLogin(const iastring& user, const iastring& password, const iastring& command) = 0;
    virtual std::vector<CSyPendingAction> pendingActions() const = 0;
};
