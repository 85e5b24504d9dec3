// Binding of CIaOsNodes: file-system nodes.
#pragma once

#include "osmod/iaxxhmodif.h"

// Several names here, such as getInfo, checkIf, checkIfNot and evalTable, also appear in
// CIaOsHosts; each resolves only in its own class's table. evalMap, isValidMap and getType are
// plain ARGS entries without a table token.
#define CIAOSNODES_METHODS(X)                    \
    X(create, TABLE, CREATE)                     \
    X(remove, TABLE, REMOVE)                     \
    X(copy, TABLE, COPY)                         \
    X(move, TABLE, MOVE)                         \
    X(saveVersion, TABLE, SAVEVERSION)           \
    X(revertVersion, TABLE, REVERTVERSION)       \
    X(setPermission, TABLE, SETPERMISSION)       \
    X(changePermission, TABLE, CHANGEPERMISSION) \
    X(checkFreespace, TABLE, CHECKFREESPACE)     \
    X(getInfo, TABLE, GETINFO)                   \
    X(checkIf, TABLE, CHECKIF)                   \
    X(checkIfNot, TABLE, CHECKIFNOT)             \
    X(nodesDo, TABLE, NODESDO)                   \
    X(evalTable, TABLE, CHECKTABLE)              \
    X(evalMap, ARGS)                             \
    X(isValidMap, ARGS)                          \
    X(getType, ARGS)
// kClassName becomes u"CIaOsNodes", the name that enabled() passes to isClassEnabled for the
// MODULE_ and CHECK_ switches.
KESTRUM_CONNECT(CIaOsNodes, u"iaxxcnodes", CIAOSNODES_METHODS)
