/*
 * Implements CIaOsHosts, a table class for rows of tOS_HOSTS and a set of getters for the local
 * host. doRow replaces value(LOCALHOST) with the local name and then chooses a step by OPMODE: a
 * forward-and-reverse resolution check, filling value(NEEDED) cells with host figures, or a table
 * evaluation. planRow runs doRow and reports which cells would be written. localHostName caches
 * its answer in m_hostName. It is either the configured name, when that differs from the real one,
 * or the reverse-resolved name cut at its first dot. Each getter returns empty text while the
 * class is not enabled.
 */
#include "osmod/iaxxbhosts.h"

#include <cmath>

#include "host/sy/sysinfo.h"

namespace {

// The marker a row puts in a cell to ask for it to be filled; fillHostInfo and planRow compare
// cells with it exactly.
const iastring kNeeded = u"value(NEEDED)";
// Only the text passed to invalidOpMode; doRow also accepts CHECKTABLE and EVALTABLE, which this
// list does not name.
const iastring kModes = u" CHECKRESOLVING | GETINFO | CHECKIF | CHECKIFNOT ";

// Every output column is filled only where the row asks for it.
const CColumns kColumns{{{u"Condition"},
                         {u"OpMode"},
                         {u"HostName", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostNameLength", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostAliases"},
                         {u"HostAddresses", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostSwap", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostRam", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostCpuFamily", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostPlatform", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostCpuCount", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostOsFaName", CColumn::TEXT, CColumn::NEEDED},
                         {u"HostOsType", CColumn::TEXT, CColumn::NEEDED}},
                        false};
const CTableTraits kTraits{u"tOS_HOSTS", u"hosts", u"HOSTSDO", u"iaxxbhosts", kColumns};

// Megabytes as whole numbers, half a megabyte rounding up.
iastring wholeMb(double mb) { return long_to_iastring(static_cast<long long>(std::floor(mb + 0.5))); }

// A loopback address is shared by every name of the machine: its reverse look-up names
// whichever line of the hosts file comes first ("localhost"), not this host.
bool isLoopback(const iastring& address) {
    return stringStartsWith(address, u"127.") || address == u"::1" || stringStartsWith(address, u"::ffff:127.");
}

iastring firstWord(const iastring& text) {
    iastringlist words = stringSplit(stringTrim(text), u" ");
    return words.empty() ? iastring() : words.front();
}

}  // namespace

CIaOsHosts::CIaOsHosts() : CTableClass(kTraits) {}

ISyNetworkService& CIaOsHosts::network() { return getSyslibFactory().getNetworkService(); }

iastring CIaOsHosts::doRow(args_t& map) {
    KTRACE(logBook());
    // Like every table class, a row whose condition is false is not done.
    if (conditionFalse(map)) return skipRow(map);
    // Done before the mode is read, so every mode, checks included, sees a real name in place of
    // the marker.
    if (value(map, u"HOSTNAME") == u"value(LOCALHOST)") map[u"HOSTNAME"] = localHostName();
    const iastring mode = value(map, u"OPMODE");
    if (mode == u"CHECKRESOLVING") return checkResolving(map);
    if (mode == u"GETINFO") return fillHostInfo(map);
    // These modes need no work here; they return true without looking anything up.
    if (mode == u"CHECKIF" || mode == u"CHECKIFNOT") return u"true";
    if (mode == u"CHECKTABLE" || mode == u"EVALTABLE") return evalRowMap(map);
    // Any other mode, empty included, is reported with the kModes list.
    invalidOpMode(map, kModes);
}

// Checks change nothing, so they run; GETINFO looks everything up and names what it would
// write into the row.
CPlan CIaOsHosts::planRow(IKdbClientRow& row, args_t& map) {
    const iastring mode = value(map, u"OPMODE");
    // doRow runs in full, so for GETINFO the map now holds looked-up values while the client row
    // still holds its original cells.
    doRow(map);
    if (mode != u"GETINFO") return plan(CPlan::IN_SYNC, mode, rowTarget(map), u"checked");
    iastring fills;
    for (std::size_t i = 0; i < row.fieldCount(); ++i) {
        const CColumn* column = m_traits.columns.find(row.fieldName(i));
        // Only columns declared NEEDED whose cell in the row still reads exactly value(NEEDED)
        // count; a cell that is already filled is left out of the plan.
        if (!column || column->writeBack != CColumn::NEEDED || row.fieldValue(i) != kNeeded) continue;
        // Map keys are the upper-cased column names, for example HostRam becomes HOSTRAM.
        const iastring v = value(map, stringToUpper(column->name));
        // Builds space-separated pairs, for example "HostName=alpha HostRam=2048"; a value that
        // came out empty is not named.
        if (!v.empty()) fills += (fills.empty() ? u"" : u" ") + row.fieldName(i) + u"=" + v;
    }
    if (fills.empty()) return plan(CPlan::IN_SYNC, mode, rowTarget(map), u"no value(NEEDED) cell to fill");
    return plan(CPlan::CHANGE, mode, rowTarget(map), u"would write " + fills);
}

// ---- rows ---------------------------------------------------------------------------------

iastring CIaOsHosts::checkResolving(args_t& map) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    // With neither a name nor addresses given, the local host name is the one checked.
    if (value(map, u"HOSTNAME").empty() && value(map, u"HOSTADDRESSES").empty()) map[u"HOSTNAME"] = localHostName();
    const iastring name = value(map, u"HOSTNAME"), addresses = value(map, u"HOSTADDRESSES");
    const iastringlist params{name, addresses};
    iastring forward, backward;
    try {
        ISyNetworkService& net = network();
        if (!name.empty()) {
            CIaRef<ISyHostEntry> byName = net.getHostByName(name);
            forward = byName->toString();
            // Reverse look-up of the first address the name resolved to; both answers are compared
            // as whole toString texts below.
            backward = net.getHostByAddress(byName->addresses().at(0))->toString();
        } else {
            // Of an address list (as GETINFO writes it) the first address is checked.
            CIaRef<ISyHostEntry> byAddress = net.getHostByAddress(firstWord(addresses));
            backward = byAddress->toString();
            // From an address the direction is reversed: the first name found is looked up forward
            // again.
            forward = net.getHostByName(byAddress->names().at(0))->toString();
        }
    } catch (const ESyException& e) {
        // A look-up that fails (no such name, no answer in time) is no consistent resolution.
        book.log(u"Host look-up failed: " + e.getText(), __LINE__);
    }
    // Consistent only when both look-ups succeeded and gave identical text; a failed look-up
    // leaves forward empty and lands here too.
    if (forward.empty() || forward != backward) {
        // The two texts are logged only when there is a forward answer to compare, so a failed
        // look-up logs just its exception.
        if (!forward.empty()) book.log(u"forward look-up: " + forward + u"; reverse look-up: " + backward, __LINE__);
        message(u"osmod.hosts.checkResolvingFailed", KIND_ERROR, params, __LINE__);
        fail();
    }
    message(u"osmod.hosts.checkResolvingSuccededTrue", KIND_INFO, params, __LINE__);
    return u"true";
}

iastring CIaOsHosts::fillHostInfo(args_t& map) {
    KTRACE(logBook());
    // In this order: the name first, its length and addresses from it.
    auto fill = [&map](const char16_t* key, auto compute) {
        auto it = map.find(key);
        if (it != map.end() && it->second == kNeeded) it->second = compute();
    };
    ISySystemInfo& sys = getSyslibFactory().getSystemInfo();
    // HOSTNAME is filled first because the next two fills read the value it leaves in the map.
    fill(u"HOSTNAME", [&] { return localHostName(); });
    // Counts iastring code units, for example "alpha" gives "5".
    fill(u"HOSTNAMELENGTH", [&] { return long_to_iastring(static_cast<long long>(value(map, u"HOSTNAME").size())); });
    // Needs a name that resolves to at least one address; lookUpName reports noIpAddress and fails
    // otherwise.
    fill(u"HOSTADDRESSES", [&] { return lookUpName(value(map, u"HOSTNAME"))->addressesText(); });
    fill(u"HOSTPLATFORM", [&] { return sys.platform(); });
    fill(u"HOSTCPUFAMILY", [&] { return sys.cpuFamily(); });
    fill(u"HOSTCPUCOUNT", [&] { return long_to_iastring(sys.cpuCount()); });
    fill(u"HOSTOSFANAME", [&] { return sys.osFAName(); });
    fill(u"HOSTOSNAME", [&] { return sys.osName(); });
    // The platform's own type, not the Windows word.
    fill(u"HOSTOSTYPE", [&] { return sys.osName(); });
    // RAM and swap go through wholeMb, so they are written as rounded whole megabytes.
    fill(u"HOSTRAM", [&] { return wholeMb(sys.ramSizeMB()); });
    fill(u"HOSTSWAP", [&] { return wholeMb(sys.swapSizeMB()); });
    return u"true";
}

// ---- names --------------------------------------------------------------------------------

CIaRef<ISyHostEntry> CIaOsHosts::lookUpName(const iastring& name) {
    CModuleLogBook& book = logBook();
    CIaRef<ISyHostEntry> entry;
    try {
        entry = network().getHostByName(name);
    } catch (const ESyException& e) {
        book.log(u"Host look-up failed: " + e.getText(), __LINE__);
    }
    // Both a thrown look-up and an answer with no addresses end in the same noIpAddress message.
    if (!entry || entry->addresses().empty()) {
        message(u"osmod.hosts.noIpAddress", KIND_ERROR, {name}, __LINE__);
        fail();
    }
    return entry;
}

iastring CIaOsHosts::reverseLookUpName(const iastring& hostName) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    CIaRef<ISyHostEntry> forward = lookUpName(hostName);
    // lookUpName only returns after finding an entry with at least one address, so front() has an
    // element.
    const iastring address = forward->addresses().front();
    iastring name;
    // For a loopback address the forward entry's own first name is used and no reverse look-up is
    // made.
    if (isLoopback(address)) {
        name = forward->names().front();
    } else {
        try {
            iastringlist names = network().getHostByAddress(address)->names();
            if (!names.empty()) name = names.front();
        } catch (const ESyException& e) {
            book.log(u"Reverse look-up of " + address + u" failed: " + e.getText(), __LINE__);
        }
        // A reverse look-up that throws or finds no names fails the step after logging.
        if (name.empty()) fail();
    }
    book.log(u"hostname after reverse lookup is: " + name, __LINE__);
    return name;
}

iastring CIaOsHosts::localHostName() {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    // After the first non-empty answer the cached name is returned without asking the network
    // again.
    if (!m_hostName.empty()) return m_hostName;
    ISyNetworkService& net = network();
    const iastring configured = net.hostName(), real = net.realHostName();
    // Compared without case: "Virt01" and "host7" differ, so "Virt01" is returned as configured,
    // not shortened.
    if (stringToLower(configured) != stringToLower(real)) {
        book.log(u"returning virtual hostname " + configured, __LINE__);
        return m_hostName = configured;
    }
    iastring name = reverseLookUpName(real);
    // Keeps the part before the first dot, for example "host7.example.org" becomes "host7".
    const std::size_t dot = name.find(u'.');
    if (dot != iastring::npos) name.resize(dot);
    return m_hostName = name;
}

// ---- getters ------------------------------------------------------------------------------

iastring CIaOsHosts::getHostName_impl(const args_t&) {
    if (!enabled()) return u"";
    return localHostName();
}

iastring CIaOsHosts::getHostNameFullQualified_impl(const args_t&) {
    if (!enabled()) return u"";
    // Unlike localHostName this starts from the configured name and returns the resolved name
    // whole, domain included.
    return reverseLookUpName(network().hostName());
}

iastring CIaOsHosts::getIpAddress_impl(const args_t&) {
    if (!enabled()) return u"";
    // Addresses of the configured host name as one text, as addressesText gives it.
    return lookUpName(network().hostName())->addressesText();
}

iastring CIaOsHosts::getRamMb_impl(const args_t&) {
    if (!enabled()) return u"";
    return wholeMb(getSyslibFactory().getSystemInfo().ramSizeMB());
}

iastring CIaOsHosts::getSwapMb_impl(const args_t&) {
    if (!enabled()) return u"";
    return wholeMb(getSyslibFactory().getSystemInfo().swapSizeMB());
}
