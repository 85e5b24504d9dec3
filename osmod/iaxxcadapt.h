// Binding of CIaOsAdaptions: text file adaptions.
#pragma once

#include "osmod/iaxxhmodif.h"

// Each TABLE entry's third name is its own method name in upper case, except evalTable, which
// carries CHECKTABLE. getFileFromString is the only PARAMS_CHANGE entry; its reading twin
// getStringFromFile is plain PARAMS.
#define CIAOSADAPTIONS_METHODS(X)                 \
    X(insert, TABLE, INSERT)                      \
    X(find, TABLE, FIND)                          \
    X(replace, TABLE, REPLACE)                    \
    X(remove, TABLE, REMOVE)                      \
    X(replaceStrings, TABLE, REPLACESTRINGS)      \
    X(checkIfNotStrings, TABLE, CHECKIFNOTSTRINGS) \
    X(adaptionsDo, TABLE, ADAPTIONSDO)            \
    X(evalTable, TABLE, CHECKTABLE)               \
    X(evalMap, ARGS)                              \
    X(isValidMap, ARGS)                           \
    X(getStringFromFile, PARAMS, (str, FileName)) \
    X(getFileFromString, PARAMS_CHANGE, (str, FileName), (str, StringToWrite))
// Binds CIaOsAdaptions under iaxxcadapt.
KESTRUM_CONNECT(CIaOsAdaptions, u"iaxxcadapt", CIAOSADAPTIONS_METHODS)
