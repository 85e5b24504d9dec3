// Binding of CIaOsExecutes: program executions.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSEXECUTES_METHODS(X)                                                                          \
    X(callAndWait) X(callAndContinue) X(executesDo) X(evalTable) X(getCurrentUserDomain) X(getCurrentUser) \
        X(getCurrentGroup) X(getCurrentWorkingDirectory) X(getCurrentEnv) X(getCurrentProperty)
KESTRUM_CONNECT(CIaOsExecutes, u"iaxxcexecu", CIAOSEXECUTES_METHODS)
