// Binding of CIaOsMount: the mount table.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSMOUNT_METHODS(X) X(getInfo, PARAMS, (str, tableName))
KESTRUM_CONNECT(CIaOsMount, u"iaxxcmount", CIAOSMOUNT_METHODS)
