// Binding of CIaOsCheckJava: the Java installation field check. It has no script methods.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSCHECKJAVA_METHODS(X)
KESTRUM_CONNECT(CIaOsCheckJava, u"iaxxcckjav", CIAOSCHECKJAVA_METHODS)
