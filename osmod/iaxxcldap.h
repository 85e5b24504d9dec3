// Binding of CIaOsCheck: installation control checks.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSCHECK_METHODS(X) X(checkIf, ARGS) X(abortInstallation, ARGS) X(wait, ARGS)
KESTRUM_CONNECT(CIaOsCheck, u"iaxxcldap", CIAOSCHECK_METHODS)
