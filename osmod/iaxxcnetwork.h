// Binding of CIaOsNetwork: network objects for scripts.
#pragma once

#include "osmod/iaxxhmodif.h"

// The order of this list does not matter. sortedTable orders the entries bytewise with strcmp on
// the first call of dispatchTable, and find binary-searches that order. Upper-case letters sort
// first, so NICIterGet and HostsEntry_set come before getHostName ('N' is 0x4E, 'g' is 0x67).
// Names must stay unique: after the unstable sort, a lookup could find either of two equal
// entries. Most entries take a (handle, index) pair first; the rest start with a str or ulong, or
// take no parameters at all.
#define CIAOSNETWORK_METHODS(X)                                                                        \
    X(getHostName, PARAMS)                                                                             \
    X(getRealHostName, PARAMS)                                                                         \
    X(newNICIter, PARAMS)                                                                              \
    X(NICIterIsDone, PARAMS, (handle, index))                                                          \
    X(NICIterGet, PARAMS, (handle, index))                                                             \
    X(NICIterNext, PARAMS, (handle, index))                                                            \
    X(newNIC, PARAMS, (str, name))                                                                     \
    X(NICGetName, PARAMS, (handle, index))                                                             \
    X(newNICIPIter, PARAMS, (handle, index))                                                           \
    X(NICIPIterIsDone, PARAMS, (handle, index))                                                        \
    X(NICIPIterNext, PARAMS, (handle, index))                                                          \
    X(NICIPgetIPAddress, PARAMS, (handle, index))                                                      \
    X(NICIPgetSubnetMask, PARAMS, (handle, index))                                                     \
    X(getHostByName, PARAMS, (str, name))                                                              \
    X(getHostByAddress, PARAMS, (str, address))                                                        \
    X(HostsEntry_clear, PARAMS, (handle, index))                                                       \
    X(HostsEntry_addName, PARAMS, (handle, index), (str, name))                                        \
    X(HostsEntry_addIPAddress, PARAMS, (handle, index), (str, address))                                \
    X(HostsEntry_set, PARAMS, (handle, index), (str, name), (str, address))                            \
    X(HostsEntry_getFromHosts, PARAMS, (handle, index))                                                \
    X(HostsEntry_addToHosts, PARAMS_CHANGE, (handle, index), (opt, mode))                              \
    X(newHostName, PARAMS, (handle, index))                                                            \
    X(newIPAddress, PARAMS, (handle, index))                                                           \
    X(NetIterIsDone, PARAMS, (handle, index))                                                          \
    X(NetIterGet, PARAMS, (handle, index))                                                             \
    X(NetIterNext, PARAMS, (handle, index))                                                            \
    X(getServiceByName, PARAMS, (str, name), (str, protocol))                                          \
    X(getServiceByPort, PARAMS, (ulong, port), (str, protocol))                                        \
    X(ServicesEntry_clear, PARAMS, (handle, index))                                                    \
    X(ServicesEntry_addName, PARAMS, (handle, index), (str, name))                                     \
    X(ServicesEntry_setPortNumber, PARAMS, (handle, index), (ulong, port))                             \
    X(ServicesEntry_getPortNumber, PARAMS, (handle, index))                                            \
    X(ServicesEntry_setProtocol, PARAMS, (handle, index), (str, protocol))                             \
    X(ServicesEntry_getProtocol, PARAMS, (handle, index))                                              \
    X(ServicesEntry_set, PARAMS, (handle, index), (str, name), (str, protocol), (ulong, port))         \
    X(ServicesEntry_getFromServices, PARAMS, (handle, index))                                          \
    X(ServicesEntry_addToServices, PARAMS_CHANGE, (handle, index), (opt, mode))                        \
    X(newServiceName, PARAMS, (handle, index))                                                         \
    X(createHostsEntry, PARAMS)                                                                        \
    X(createServicesEntry, PARAMS)                                                                     \
    X(isNISRunning, PARAMS)                                                                            \
    X(getHostsFileName, PARAMS)                                                                        \
    X(getServicesFileName, PARAMS)
// Defines CIaOsNetworkConnect. u## #Class pastes into u"CIaOsNetwork" for kClassName, and the
// adjacent literal makes kConnectName u"CIaOsNetworkConnect". u"iaxxcnetwork" becomes kSourceFile
// for its trace scopes. The getHostName here and the one in CIaOsHosts do not clash, because each
// Connect class has its own static table. For a name missing from the table, callMemberFunction
// logs modlib.noSuchModuleFunction with the name and class, shows the text through the GUI and
// throws std::domain_error; existMemberFunction just returns false.
KESTRUM_CONNECT(CIaOsNetwork, u"iaxxcnetwork", CIAOSNETWORK_METHODS)
