// Binding of CIaRunAsUser: programs run as another user.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIARUNASUSER_METHODS(X) X(run, ARGS) X(runParallel, ARGS) X(executesDo, ARGS) X(executesDoSingle, ARGS)
KESTRUM_CONNECT(CIaRunAsUser, u"iaxxcrunas", CIARUNASUSER_METHODS)
