/*
 * Exposes the host's network service to scripts as handle-addressed objects. Every host entry,
 * services entry, NIC and iterator the library returns is stored in one of the class's handle
 * tables, and what `append` returns goes back to the script as its handle. Later calls pass that
 * handle index, and `at` finds the object again. Iterators follow one protocol: a `new…` call
 * creates the iterator, then `IsDone`, `Get` and `Next` walk it. Look-ups run under a
 * `CUseTypeMapping` that turns the library's error reports into warnings. Mode words are resolved
 * through the two enum tables below.
 */
#include "osmod/iaxxbnetwork.h"

namespace {

// Text-to-value pairs for `HostsEntry_addToHosts`; `enumFromText` resolves the script's mode word
// against this list.
const CEnumName<CIaOsNetwork::eWriteMode> kWriteModeNames[] = {{CIaOsNetwork::APPEND, u"APPEND"},
                                                               {CIaOsNetwork::REPLACE, u"REPLACE"}};
const CEnumTable<CIaOsNetwork::eWriteMode> kWriteModes{u"eWriteMode", kWriteModeNames};

// Services modes are flags found anywhere in the text: REPLACE_NAME holds REPLACE too
// (1|2 = 3), REMOVE_NAME holds REMOVE (5|6 = 7), so every text gives a mode the library knows.
const CEnumName<unsigned> kServicesModeNames[] = {
    {0, u"APPEND"}, {1, u"REPLACE"}, {2, u"REPLACE_NAME"}, {5, u"REMOVE"}, {6, u"REMOVE_NAME"}};
// `ServicesEntry_addToServices` casts the combined flags straight to `eSyWriteMode`, so these
// numbers must stay the values that enum uses. For example, "APPEND" gives 0.
const CEnumTable<unsigned> kServicesModes{u"eWMode", kServicesModeNames};

}  // namespace

// The service is fetched from the factory on every call; the class keeps no reference to it.
ISyNetworkService& CIaOsNetwork::network() { return getSyslibFactory().getNetworkService(); }

// `port_t` is an unsigned parameter type, so only the upper bound needs a check. For example,
// 65535 passes, while 65536 goes to `badParameter` with the text "65536".
int CIaOsNetwork::portNumber(port_t port) {
    if (port > 65535) badParameter(logBook(), u"port", long_to_iastring(static_cast<long long>(port)), u"portRequired");
    return static_cast<int>(port);
}

// A missing argument is reported with an empty value text. A mode that is present but empty passes
// here and is judged by the enum or flag table.
const iastring& CIaOsNetwork::requiredMode(const std::optional<iastring>& mode) {
    if (!mode) badParameter(logBook(), u"mode", iastring(), u"argumentRequired");
    return *mode;
}

// ---- names --------------------------------------------------------------------------------

iastring CIaOsNetwork::getHostName_impl() { return network().hostName(); }
// Both host-name calls delegate straight to the network service and return its text unchanged.
iastring CIaOsNetwork::getRealHostName_impl() { return network().realHostName(); }

// ---- interfaces ---------------------------------------------------------------------------

iastring CIaOsNetwork::newNICIter_impl() { return m_nicIterators.append(network().nicIterator()); }
// `m_nicIterators` is indexed only by handles that `newNICIter` returned.
iastring CIaOsNetwork::NICIterIsDone_impl(handle index) { return iterIsDone(m_nicIterators, index); }
// This does not return the item itself. It stores the iterator's current NIC in `m_nics` and
// answers with a NIC handle, which `NICGetName` and `newNICIPIter` then accept.
iastring CIaOsNetwork::NICIterGet_impl(handle index) { return iterAppendCurrent(m_nicIterators, index, m_nics); }
// Advances the iterator; a script checks `NICIterIsDone` before the next `Get`.
iastring CIaOsNetwork::NICIterNext_impl(handle index) { return iterNext(m_nicIterators, index); }

iastring CIaOsNetwork::newNIC_impl(const iastring& name) {
    // A failed look-up the library logs is a warning; its exception still tells the script.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_WARNING);
    // A NIC found by name joins the same table as NICs taken from an iterator, so every `NIC…`
    // call serves both.
    return m_nics.append(network().getNic(name));
}

// `index` is a handle from `m_nics`, not from an iterator table.
iastring CIaOsNetwork::NICGetName_impl(handle index) { return m_nics.at(index).name(); }
// The address iterator belongs to the NIC at `index`; its handle goes into
// `m_nicAddressIterators`.
iastring CIaOsNetwork::newNICIPIter_impl(handle index) { return m_nicAddressIterators.append(m_nics.at(index).addressIterator()); }
iastring CIaOsNetwork::NICIPIterIsDone_impl(handle index) { return iterIsDone(m_nicAddressIterators, index); }
iastring CIaOsNetwork::NICIPIterNext_impl(handle index) { return iterNext(m_nicAddressIterators, index); }
// The address and the subnet mask are read from the iterator's current item on each call, so both
// follow `NICIPIterNext`.
iastring CIaOsNetwork::NICIPgetIPAddress_impl(handle index) { return m_nicAddressIterators.at(index).get().address; }
iastring CIaOsNetwork::NICIPgetSubnetMask_impl(handle index) { return m_nicAddressIterators.at(index).get().subnetMask; }

// ---- hosts --------------------------------------------------------------------------------

iastring CIaOsNetwork::getHostByName_impl(const iastring& name) {
    // The same error-to-warning mapping as `newNIC`, for the duration of the look-up.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_WARNING);
    // Entries found by name or by address share `m_hostsEntries` with those from
    // `createHostsEntry`, so every `HostsEntry_` call accepts any of them.
    return m_hostsEntries.append(network().getHostByName(name));
}

iastring CIaOsNetwork::getHostByAddress_impl(const iastring& address) {
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_WARNING);
    // The look-up by address stores its entry in the same table as the look-up by name.
    return m_hostsEntries.append(network().getHostByAddress(address));
}

iastring CIaOsNetwork::HostsEntry_clear_impl(handle index) {
    // Each entry editor answers "ok" once the entry's own call has returned.
    m_hostsEntries.at(index).clear();
    return u"ok";
}

iastring CIaOsNetwork::HostsEntry_addName_impl(handle index, const iastring& name) {
    m_hostsEntries.at(index).addName(name);
    return u"ok";
}

iastring CIaOsNetwork::HostsEntry_addIPAddress_impl(handle index, const iastring& address) {
    m_hostsEntries.at(index).addAddress(address);
    return u"ok";
}

iastring CIaOsNetwork::HostsEntry_set_impl(handle index, const iastring& name, const iastring& address) {
    m_hostsEntries.at(index).set(name, address);
    return u"ok";
}

// `boolText` turns the library's boolean into the script's text.
iastring CIaOsNetwork::HostsEntry_getFromHosts_impl(handle index) { return boolText(m_hostsEntries.at(index).getFromHosts()); }

iastring CIaOsNetwork::HostsEntry_addToHosts_impl(handle index, const std::optional<iastring>& mode) {
    ISyHostEntry& entry = m_hostsEntries.at(index);
    // The mode is resolved before the entry is touched. If the argument is missing, `requiredMode`
    // reports it first.
    const eWriteMode m = enumFromText(logBook(), kWriteModes, requiredMode(mode));
    // Only REPLACE selects `SY_WRITE_REPLACE`; every other resolved value writes with
    // `SY_WRITE_APPEND`.
    entry.addToHosts(m == REPLACE ? SY_WRITE_REPLACE : SY_WRITE_APPEND);
    return u"ok";
}

// Name iterators and address iterators share `m_netIterators`, so the `NetIter` calls walk either
// kind.
iastring CIaOsNetwork::newHostName_impl(handle index) { return m_netIterators.append(m_hostsEntries.at(index).nameIterator()); }
iastring CIaOsNetwork::newIPAddress_impl(handle index) { return m_netIterators.append(m_hostsEntries.at(index).addressIterator()); }
iastring CIaOsNetwork::NetIterIsDone_impl(handle index) { return iterIsDone(m_netIterators, index); }
// Unlike `NICIterGet`, this returns the current text itself rather than a new handle.
iastring CIaOsNetwork::NetIterGet_impl(handle index) { return iterGet(m_netIterators, index); }
iastring CIaOsNetwork::NetIterNext_impl(handle index) { return iterNext(m_netIterators, index); }

// ---- services -----------------------------------------------------------------------------

iastring CIaOsNetwork::getServiceByName_impl(const iastring& name, const iastring& protocol) {
    // Service look-ups warn instead of erring, as the host look-ups do.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_WARNING);
    return m_servicesEntries.append(network().getServiceByName(name, protocol));
}

iastring CIaOsNetwork::getServiceByPort_impl(port_t port, const iastring& protocol) {
    // The port is checked before the mapping exists, so a bad port keeps its own kind of report.
    const int number = portNumber(port);
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_WARNING);
    return m_servicesEntries.append(network().getServiceByPort(number, protocol));
}

iastring CIaOsNetwork::ServicesEntry_clear_impl(handle index) {
    m_servicesEntries.at(index).clear();
    return u"ok";
}

iastring CIaOsNetwork::ServicesEntry_addName_impl(handle index, const iastring& name) {
    m_servicesEntries.at(index).addName(name);
    return u"ok";
}

iastring CIaOsNetwork::ServicesEntry_setPortNumber_impl(handle index, port_t port) {
    ISyServicesEntry& entry = m_servicesEntries.at(index);
    // The port is range-checked before the entry changes.
    entry.setPort(portNumber(port));
    return u"ok";
}

iastring CIaOsNetwork::ServicesEntry_getPortNumber_impl(handle index) {
    // The entry's port is returned as decimal text.
    return long_to_iastring(m_servicesEntries.at(index).port());
}

iastring CIaOsNetwork::ServicesEntry_setProtocol_impl(handle index, const iastring& protocol) {
    m_servicesEntries.at(index).setProtocol(protocol);
    return u"ok";
}

iastring CIaOsNetwork::ServicesEntry_getProtocol_impl(handle index) { return m_servicesEntries.at(index).protocol(); }

iastring CIaOsNetwork::ServicesEntry_set_impl(handle index, const iastring& name, const iastring& protocol, port_t port) {
    ISyServicesEntry& entry = m_servicesEntries.at(index);
    // The name, protocol and checked port are set in a single call.
    entry.set(name, protocol, portNumber(port));
    return u"ok";
}

iastring CIaOsNetwork::ServicesEntry_getFromServices_impl(handle index) {
    return boolText(m_servicesEntries.at(index).getFromServices());
}

iastring CIaOsNetwork::ServicesEntry_addToServices_impl(handle index, const std::optional<iastring>& mode) {
    ISyServicesEntry& entry = m_servicesEntries.at(index);
    // For example, "REPLACE_NAME" matches both REPLACE and REPLACE_NAME, and the flags combine to
    // 1|2 = 3, which is passed as the write mode.
    entry.addToServices(static_cast<eSyWriteMode>(flagsFromText(kServicesModes, requiredMode(mode))));
    return u"ok";
}

iastring CIaOsNetwork::newServiceName_impl(handle index) {
    // Service-name iterators join `m_netIterators`, so `NetIterIsDone`, `NetIterGet` and
    // `NetIterNext` walk them as well.
    return m_netIterators.append(m_servicesEntries.at(index).nameIterator());
}

// ---- new entries, NIS, files --------------------------------------------------------------

iastring CIaOsNetwork::createHostsEntry_impl() { return m_hostsEntries.append(network().createHostsEntry()); }
// Newly created entries join the same tables as looked-up ones and are edited through the same
// handle calls.
iastring CIaOsNetwork::createServicesEntry_impl() { return m_servicesEntries.append(network().createServicesEntry()); }
// `boolText` turns the library's NIS answer into the script's text.
iastring CIaOsNetwork::isNISRunning_impl() { return boolText(network().isNisRunning()); }
iastring CIaOsNetwork::getHostsFileName_impl() { return network().hostsFileName(); }
// Both file names come from the network service as it reports them.
iastring CIaOsNetwork::getServicesFileName_impl() { return network().servicesFileName(); }
