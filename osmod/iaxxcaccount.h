// Binding of CIaOsAccount: the account objects of scripts. The methods that change accounts
// are refused in a preview.
#pragma once

#include "osmod/iaxxhmodif.h"

// Each entry gives a method, its kind and its parameters as (type, name) pairs. Methods on an
// existing account or group take its handle as index. cancelMembership, setMembership,
// setPrimaryGroup, addMember and removeMember take a second handle for the other side, while
// isMember names its group by string. The PARAMS_CHANGE entries create, remove, rename or alter
// accounts, memberships, descriptions, shells, passwords and primary groups. Lookups, password
// checks and the three accountIter steps are plain PARAMS. createUser is the only entry with a
// list parameter, groups.
#define CIAOSACCOUNT_METHODS(X)                                                                                   \
    X(getUserPassword, PARAMS, (handle, index), (str, inputPassword))                                            \
    X(getPublicId, PARAMS, (str, id))                                                                            \
    X(isExisting, PARAMS, (str, type), (str, id))                                                                \
    X(getAccount, PARAMS, (str, type), (str, id))                                                                \
    X(getAccountType, PARAMS, (handle, index))                                                                   \
    X(getId, PARAMS, (handle, index))                                                                            \
    X(getName, PARAMS, (handle, index))                                                                          \
    X(getDomain, PARAMS, (handle, index))                                                                        \
    X(getDescription, PARAMS, (handle, index))                                                                   \
    X(isRoot, PARAMS, (handle, index), (str, domain))                                                            \
    X(cancelMembership, PARAMS_CHANGE, (handle, index), (handle, groupIndex))                                           \
    X(setMembership, PARAMS_CHANGE, (handle, index), (handle, groupIndex))                                              \
    X(isMember, PARAMS, (handle, index), (str, group))                                                           \
    X(remove, PARAMS_CHANGE, (handle, index))                                                                           \
    X(rename, PARAMS_CHANGE, (handle, index), (str, name))                                                              \
    X(setDescription, PARAMS_CHANGE, (handle, index), (str, description))                                               \
    X(getMembership, PARAMS, (handle, index))                                                                    \
    X(accountIterIsDone, PARAMS, (handle, index))                                                                \
    X(accountIterGet, PARAMS, (handle, index))                                                                   \
    X(accountIterNext, PARAMS, (handle, index))                                                                  \
    X(getHomeDirectory, PARAMS, (handle, index))                                                                 \
    X(getLoginShell, PARAMS, (handle, index))                                                                    \
    X(getPrimaryGroup, PARAMS, (handle, index))                                                                  \
    X(hasPassword, PARAMS, (handle, index))                                                                      \
    X(checkPassword, PARAMS, (handle, index), (str, password))                                                   \
    X(removeWithoutHome, PARAMS_CHANGE, (handle, index))                                                                \
    X(setLoginShell, PARAMS_CHANGE, (handle, index), (str, shell))                                                      \
    X(setPassword, PARAMS_CHANGE, (handle, index), (str, password))                                                     \
    X(setPrimaryGroup, PARAMS_CHANGE, (handle, index), (handle, groupIndex))                                            \
    X(createUser, PARAMS_CHANGE, (str, name), (str, id), (str, comment), (str, home), (str, shell), (str, password),     \
      (list, groups))                                                                                            \
    X(createGroup, PARAMS_CHANGE, (str, name), (str, id))                                                               \
    X(addMember, PARAMS_CHANGE, (handle, index), (handle, accountIndex))                                                \
    X(removeMember, PARAMS_CHANGE, (handle, index), (handle, accountIndex))                                             \
    X(getMembers, PARAMS, (handle, index))                                                                       \
    X(getMinPasswordLength, PARAMS, (str, domain))
// Binds CIaOsAccount under the name iaxxcaccount with every entry of CIAOSACCOUNT_METHODS.
// getPublicId, isExisting, getAccount and getMinPasswordLength start from text alone and take no
// handle; isExisting and getAccount take a type and an id. createUser and createGroup take no
// handle either, only strings and, for createUser, the groups list.
KESTRUM_CONNECT(CIaOsAccount, u"iaxxcaccount", CIAOSACCOUNT_METHODS)
