// Binding of CIaOsHosts: host checks.
#pragma once

#include "osmod/iaxxhmodif.h"

// Each X entry becomes a dispatch-table entry, a public wrapper and a protected pure virtual;
// TABLE entries add an upper-case token, which for evalTable is CHECKTABLE, not its own name.
#define CIAOSHOSTS_METHODS(X)                  \
    X(checkResolving, TABLE, CHECKRESOLVING)   \
    X(getInfo, TABLE, GETINFO)                 \
    X(checkIf, TABLE, CHECKIF)                 \
    X(checkIfNot, TABLE, CHECKIFNOT)           \
    X(evalTable, TABLE, CHECKTABLE)            \
    X(getHostName, ARGS)                       \
    X(getHostNameFullQualified, ARGS)          \
    X(getIpAddress, ARGS)                      \
    X(getRamMb, ARGS)                          \
    X(getSwapMb, ARGS)
// Lookup compares bytes exactly, so a call to getIpAddress matches but getipaddress does not.
KESTRUM_CONNECT(CIaOsHosts, u"iaxxchosts", CIAOSHOSTS_METHODS)
