// Binding of CIaOsPorts: service ports.
#pragma once

#include "osmod/iaxxhmodif.h"

// checkIfNot is ARGS here, while CIaOsHosts and CIaOsNodes list it as TABLE; each class's entry
// stands alone.
#define CIAOSPORTS_METHODS(X) \
    X(create, ARGS)           \
    X(checkIfNot, ARGS)       \
    X(portsDo, ARGS)          \
    X(getPort, ARGS)          \
    X(getExistingPort, ARGS)
KESTRUM_CONNECT(CIaOsPorts, u"iaxxcports", CIAOSPORTS_METHODS)
