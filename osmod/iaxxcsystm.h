// Binding of CIaOsSystem: operating-system information.
#pragma once

#include "osmod/iaxxhmodif.h"

// reboot and reLogin are the only PARAMS_CHANGE entries; both take password and command, and
// reLogin takes a userId first. Of the rest, only getSpecialPath takes a parameter, a str named
// which.
#define CIAOSSYSTEM_METHODS(X)                                       \
    X(getOSName, PARAMS)                                             \
    X(getOSFAName, PARAMS)                                           \
    X(getRuntimeOSFAName, PARAMS)                                    \
    X(getOSUname, PARAMS)                                            \
    X(getOSVersionMajor, PARAMS)                                     \
    X(getOSVersionMinor, PARAMS)                                     \
    X(getOSVersionBuild, PARAMS)                                     \
    X(getOSBits, PARAMS)                                             \
    X(getCPUCount, PARAMS)                                           \
    X(getRamSize, PARAMS)                                            \
    X(getSwapSize, PARAMS)                                           \
    X(getSpecialPath, PARAMS, (str, which))                          \
    X(reboot, PARAMS_CHANGE, (str, password), (str, command))        \
    X(reLogin, PARAMS_CHANGE, (str, userId), (str, password), (str, command)) \
    X(getKernelParameters, PARAMS)                                   \
    X(getEndianness, PARAMS)
// The table is built from this list alone on the first call of dispatchTable and lasts as a
// function-local static for the process's life.
KESTRUM_CONNECT(CIaOsSystem, u"iaxxcsystm", CIAOSSYSTEM_METHODS)
