/*
 * Expands KESTRUM_CONNECT_TABLE for CIaOsCheck with its header's method list.
 */
#include "osmod/iaxxcldap.h"

KESTRUM_CONNECT_TABLE(CIaOsCheck, CIAOSCHECK_METHODS)
