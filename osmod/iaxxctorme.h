// Binding of CIaOsTORMEX: archive extraction with the archive tool.
#pragma once

#include "osmod/iaxxhmodif.h"

#define CIAOSTORMEX_METHODS(X) X(extract, ARGS)
KESTRUM_CONNECT(CIaOsTORMEX, u"iaxxctorme", CIAOSTORMEX_METHODS)
