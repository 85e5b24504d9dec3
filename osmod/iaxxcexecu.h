// Binding of CIaOsExecutes: program executions.
#pragma once

#include "osmod/iaxxhmodif.h"

// callAndWait, callAndContinue, executesDo and evalTable are TABLE entries, each with an
// upper-case third name. The six getCurrent entries are ARGS entries without one, and no entry is
// tagged PARAMS_CHANGE.
#define CIAOSEXECUTES_METHODS(X)                                                                     \
    X(callAndWait, TABLE, CALLANDWAIT)                                                               \
    X(callAndContinue, TABLE, CALLANDCONTINUE)                                                       \
    X(executesDo, TABLE, EXECUTESDO)                                                                 \
    X(evalTable, TABLE, EVALTABLE)                                                                   \
    X(getCurrentUserDomain, ARGS)                                                                    \
    X(getCurrentUser, ARGS)                                                                          \
    X(getCurrentGroup, ARGS)                                                                         \
    X(getCurrentWorkingDirectory, ARGS)                                                              \
    X(getCurrentEnv, ARGS)                                                                           \
    X(getCurrentProperty, ARGS)
// Binds CIaOsExecutes under iaxxcexecu; iaxxcexecu.cpp passes the same list to
// KESTRUM_CONNECT_TABLE.
KESTRUM_CONNECT(CIaOsExecutes, u"iaxxcexecu", CIAOSEXECUTES_METHODS)
