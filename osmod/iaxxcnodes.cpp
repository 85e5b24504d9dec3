/*
 * Expands KESTRUM_CONNECT_TABLE for CIaOsNodes with its header's method list.
 */
#include "osmod/iaxxcnodes.h"

KESTRUM_CONNECT_TABLE(CIaOsNodes, CIAOSNODES_METHODS)
