// Binding of CIaOsCheckNode: the directory field check. It has no script methods.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSCHECKNODE_METHODS(X)
KESTRUM_CONNECT(CIaOsCheckNode, u"iaxxcckno1", CIAOSCHECKNODE_METHODS)
