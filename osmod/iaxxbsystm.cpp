/*
 * Answers script questions about the operating system by passing each one to the system-info
 * service of the syslib factory, with counts and sizes turned into text by long_to_iastring and
 * doubleText. Two enum tables translate names: getSpecialPath reads WINDOWS or SYSTEM from the
 * script's text, and getEndianness writes BIG or LITTLE back. Reboot and re-login are only handed
 * on as requests.
 */
#include "osmod/iaxxbsystm.h"

#include <arpa/inet.h>

#include "host/sy/account.h"
#include "host/sy/filesystem.h"
#include "host/sy/sysinfo.h"
#include "osmod/objectmodel.h"

namespace {

const CEnumName<CIaOsSystem::osDir> kOsDirNames[] = {{CIaOsSystem::WINDOWS, u"WINDOWS"}, {CIaOsSystem::SYSTEM, u"SYSTEM"}};
const CEnumTable<CIaOsSystem::osDir> kOsDir{u"osDir", kOsDirNames};
const CEnumName<CIaOsSystem::eEndianness> kEndiannessNames[] = {{CIaOsSystem::BIG, u"BIG"}, {CIaOsSystem::LITTLE, u"LITTLE"}};
const CEnumTable<CIaOsSystem::eEndianness> kEndianness{u"eEndianness", kEndiannessNames};

}  // namespace

ISySystemInfo& CIaOsSystem::info() { return getSyslibFactory().getSystemInfo(); }

iastring CIaOsSystem::getOSName_impl() { return info().osName(); }
iastring CIaOsSystem::getOSFAName_impl() { return info().osFAName(); }
iastring CIaOsSystem::getRuntimeOSFAName_impl() { return info().runtimeOSFAName(); }
iastring CIaOsSystem::getOSUname_impl() { return info().osUname(); }
iastring CIaOsSystem::getOSVersionMajor_impl() { return info().osVersionMajor(); }
iastring CIaOsSystem::getOSVersionMinor_impl() { return info().osVersionMinor(); }
iastring CIaOsSystem::getOSVersionBuild_impl() { return info().osVersionBuild(); }
iastring CIaOsSystem::getOSBits_impl() { return info().osBits(); }
iastring CIaOsSystem::getCPUCount_impl() { return long_to_iastring(info().cpuCount()); }
iastring CIaOsSystem::getRamSize_impl() { return doubleText(info().ramSizeMB()); }
iastring CIaOsSystem::getSwapSize_impl() { return doubleText(info().swapSizeMB()); }

// The text is read through kOsDir. SYSTEM selects SY_DIR_SYSTEM and every other value selects
// SY_DIR_WINDOWS; the directory is then rebuilt as a path and written in the operating system's
// own form.
iastring CIaOsSystem::getSpecialPath_impl(const iastring& which) {
    const osDir dir = enumFromText(logBook(), kOsDir, which);
    ISyslibFactory& sy = getSyslibFactory();
    const iastring text = sy.getSystemInfo().specialDirectory(dir == SYSTEM ? SY_DIR_SYSTEM : SY_DIR_WINDOWS);
    return sy.getFileSystem().makePath(text)->toStringOS();
}

iastring CIaOsSystem::reboot_impl(const iastring& password, const iastring& command) {
    info().requestReboot(password, command);
    return u"";
}

iastring CIaOsSystem::reLogin_impl(const iastring& userId, const iastring& password, const iastring& command) {
    ISyslibFactory& sy = getSyslibFactory();
    // The account must exist: an unknown name fails here, before anything is recorded.
    const iastring user = userId.empty() ? iastring() : sy.getAccountService().getUser(userId)->name();
    sy.getSystemInfo().requestReLogin(user, password, command);
    return u"";
}

iastring CIaOsSystem::getKernelParameters_impl() {
    return objectProgram(*info().kernelParameters());
}

// htonl leaves the value unchanged on a big-endian host and reverses its four bytes on a
// little-endian one, where 0xDEADBEEF comes back as 0xEFBEADDE, so any difference means LITTLE.
iastring CIaOsSystem::getEndianness_impl() {
    // The byte order cannot change while the process runs: worked out once.
    static const iastring text =
        enumToText(logBook(), kEndianness, htonl(0xDEADBEEFu) != 0xDEADBEEFu ? LITTLE : BIG);
    return text;
}
