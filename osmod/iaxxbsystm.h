// CIaOsSystem: names, versions, processors, memory, special directories and kernel
// parameters of the operating system; reboot and new-login requests.
#pragma once

#include "host/sy/sysinfo.h"
#include "osmod/iaxxcsystm.h"

// Every method answers with text; reboot_impl and reLogin_impl give an empty string once the
// request is passed on.
class CIaOsSystem : public CIaOsSystemConnect {
public:
    // getSpecialPath_impl maps SYSTEM to SY_DIR_SYSTEM and anything else to SY_DIR_WINDOWS.
    enum osDir { WINDOWS = 0, SYSTEM = 1 };
    enum eEndianness { BIG = 0, LITTLE = 1 };

protected:
    iastring getOSName_impl() override;
    iastring getOSFAName_impl() override;
    iastring getRuntimeOSFAName_impl() override;
    iastring getOSUname_impl() override;
    iastring getOSVersionMajor_impl() override;
    iastring getOSVersionMinor_impl() override;
    iastring getOSVersionBuild_impl() override;
    iastring getOSBits_impl() override;
    iastring getCPUCount_impl() override;
    iastring getRamSize_impl() override;
    iastring getSwapSize_impl() override;
    iastring getSpecialPath_impl(const iastring& which) override;
    iastring reboot_impl(const iastring& password, const iastring& command) override;
    iastring reLogin_impl(const iastring& userId, const iastring& password, const iastring& command) override;
    iastring getKernelParameters_impl() override;
    iastring getEndianness_impl() override;

private:
    // Looked up through the syslib factory on every call; the object caches nothing.
    ISySystemInfo& info();
};
