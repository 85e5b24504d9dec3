// Binding of CIaOsCheck: installation control checks.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSCHECK_METHODS(X) X(checkIf) X(abortInstallation) X(wait)
KESTRUM_CONNECT(CIaOsCheck, u"iaxxcldap", CIAOSCHECK_METHODS)
