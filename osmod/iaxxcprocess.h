// Binding of CIaOsProcess: process and environment objects.
#pragma once

#include "osmod/iaxxhmodif.h"

// Parameters are (type, name) pairs in call order. setResourceLimit takes both limits as str,
// while setUmask's value is ulong. setInputStream, setOutputStream and setEnvironment take a
// second handle pair, taskIOindex or peIndex, which names another object beside the one at index.
// The bool parameters are current, and wait for start and getReturnCode. start and cancel are the
// only PARAMS_CHANGE entries, and setArguments is the only ARGS entry.
#define CIAOSPROCESS_METHODS(X)                                                       \
    X(newProcessEnvironment, PARAMS, (bool, current))                                 \
    X(getEnvironmentVariable, PARAMS, (handle, index), (str, name))                   \
    X(setEnvironmentVariable, PARAMS, (handle, index), (str, name), (str, value))     \
    X(newEnvIter, PARAMS, (handle, index))                                            \
    X(envIterIsDone, PARAMS, (handle, index))                                         \
    X(envIterGetName, PARAMS, (handle, index))                                        \
    X(envIterGetValue, PARAMS, (handle, index))                                       \
    X(envIterNext, PARAMS, (handle, index))                                           \
    X(getUserId, PARAMS, (handle, index))                                             \
    X(setUserId, PARAMS, (handle, index), (str, userId), (str, password))             \
    X(getGroupId, PARAMS, (handle, index))                                            \
    X(setGroupId, PARAMS, (handle, index), (str, groupId))                            \
    X(getEffectiveUserId, PARAMS, (handle, index))                                    \
    X(setEffectiveUserId, PARAMS, (handle, index), (str, userId), (str, password))    \
    X(getEffectiveGroupId, PARAMS, (handle, index))                                   \
    X(setEffectiveGroupId, PARAMS, (handle, index), (str, groupId))                   \
    X(getUmask, PARAMS, (handle, index))                                              \
    X(setUmask, PARAMS, (handle, index), (ulong, umask))                              \
    X(getWorkingDirectory, PARAMS, (handle, index))                                   \
    X(setWorkingDirectory, PARAMS, (handle, index), (str, directory))                 \
    X(getResourceLimit, PARAMS, (str, resource))                                      \
    X(setResourceLimit, PARAMS, (str, resource), (str, rlim_cur), (str, rlim_max))    \
    X(getAvailableResources, PARAMS)                                                  \
    X(createChildApplication, PARAMS)                                                 \
    X(createTaskIO, PARAMS)                                                           \
    X(TaskIO_putLine, PARAMS, (handle, index), (str, line))                           \
    X(TaskIO_getLine, PARAMS, (handle, index))                                        \
    X(TaskIO_fail, PARAMS, (handle, index))                                           \
    X(TaskIO_put, PARAMS, (handle, index), (str, theChar))                            \
    X(TaskIO_get, PARAMS, (handle, index))                                            \
    X(TaskIO_close, PARAMS, (handle, index))                                          \
    X(setExecutable, PARAMS, (handle, index), (str, executable))                      \
    X(setArguments, ARGS)                                                             \
    X(start, PARAMS_CHANGE, (handle, index), (bool, wait))                            \
    X(getStatus, PARAMS, (handle, index))                                             \
    X(getReturnCode, PARAMS, (handle, index), (bool, wait))                           \
    X(cancel, PARAMS_CHANGE, (handle, index))                                         \
    X(setInputStream, PARAMS, (handle, index), (handle, taskIOindex))                 \
    X(setOutputStream, PARAMS, (handle, index), (handle, taskIOindex))                \
    X(setEnvironment, PARAMS, (handle, index), (handle, peIndex))
// The object's log book gets lib name "kestrum" and class name "CIaOsProcess". Its constructor
// runs inside a traced section with begin and end of constructor lines. Destroying the object
// closes its transaction with 0.
KESTRUM_CONNECT(CIaOsProcess, u"iaxxcprocess", CIAOSPROCESS_METHODS)
