// Binding of CIaOsNodes: file-system nodes.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSNODES_METHODS(X)                                                                                   \
    X(create) X(remove) X(copy) X(move) X(saveVersion) X(revertVersion) X(setPermission) X(changePermission) \
        X(checkFreespace) X(getInfo) X(checkIf) X(checkIfNot) X(nodesDo) X(evalTable) X(evalMap) X(isValidMap) \
            X(getType)
KESTRUM_CONNECT(CIaOsNodes, u"iaxxcnodes", CIAOSNODES_METHODS)
