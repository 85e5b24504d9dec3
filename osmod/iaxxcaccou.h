// Binding of CIaOsAccounts: account maintenance.
#pragma once

#include "osmod/iaxxhmodif.h"

// The eight TABLE entries each carry a third, upper-case name; getId and getExistingId are ARGS
// entries without one.
#define CIAOSACCOUNTS_METHODS(X)     \
    X(create, TABLE, CREATE)         \
    X(remove, TABLE, REMOVE)         \
    X(change, TABLE, CHANGE)         \
    X(getInfo, TABLE, GETINFO)       \
    X(checkIf, TABLE, CHECKIF)       \
    X(checkIfNot, TABLE, CHECKIFNOT) \
    X(accountsDo, TABLE, ACCOUNTSDO) \
    X(evalTable, TABLE, EVALTABLE)   \
    X(getId, ARGS)                   \
    X(getExistingId, ARGS)
// Binds CIaOsAccounts under the name iaxxcaccou.
KESTRUM_CONNECT(CIaOsAccounts, u"iaxxcaccou", CIAOSACCOUNTS_METHODS)
