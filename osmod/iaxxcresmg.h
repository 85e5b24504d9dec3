// Binding of CIaRessourceManager: resource reservation.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIARESSOURCEMANAGER_METHODS(X) \
    X(reserve, ARGS)                   \
    X(unreserve, ARGS)                 \
    X(reset, ARGS)                     \
    X(isReserved, ARGS)                \
    X(isFree, ARGS)                    \
    X(isOccupied, ARGS)                \
    X(countReservedAttribute, ARGS)
// kClassName is exactly u"CIaRessourceManager", so its switches read
// MODULE_DISABLE_CIaRessourceManager and CHECK_DISABLE_CIaRessourceManager.
KESTRUM_CONNECT(CIaRessourceManager, u"iaxxcresmg", CIARESSOURCEMANAGER_METHODS)
