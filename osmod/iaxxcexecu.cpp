/*
 * Expands KESTRUM_CONNECT_TABLE for CIaOsExecutes over the method list from its header.
 */
#include "osmod/iaxxcexecu.h"

KESTRUM_CONNECT_TABLE(CIaOsExecutes, CIAOSEXECUTES_METHODS)
