/*
 * Implements CIaOsMount::getInfo, which writes one row per mounted file system into a key database
 * table, tOS_Mounts by default. Each mount from the system library becomes a CIaOsMountRow with
 * host, mount point, names, sizes in megabytes, options and states. Kernel pseudo file systems are
 * left out. saveRow looks for an existing row with the same HostName, MountPoint and FSName and
 * updates it, or inserts a row when none exists. In preview mode, previewRow reports the planned
 * change instead. Any exception in the run is reported as moduleFunctionFailed, closes transaction
 * 1 and is rethrown.
 */
#include "osmod/iaxxbmount.h"

#include <set>
#include <stdexcept>

#include "host/sy/network.h"

namespace {

const iastring kDefaultTable = u"tOS_Mounts";

// Any state other than YES or NO is written as "unknown".
iastring stateText(CIaOsMountState s) {
    switch (s) {
        case CIaOsMountState::YES: return u"yes";
        case CIaOsMountState::NO: return u"no";
        default: return u"unknown";
    }
}

CIaOsMountState stateOf(bool yes) { return yes ? CIaOsMountState::YES : CIaOsMountState::NO; }

// Megabytes as whole numbers, half up.
long roundedMegabytes(const ISySize& size) { return long(size.megabytes() + 0.5); }

// Kernel interfaces mounted as file systems: they hold no files an installation could use.
// Every other mount point is a file system of its own on POSIX, so these are what is left out.
bool isPseudoFileSystem(const iastring& type) {
    // Matched against the type name the mount reports, exactly and with case.
    static const std::set<iastring> pseudo = {
        u"proc",       u"sysfs",   u"cgroup",  u"cgroup2", u"devpts",    u"devtmpfs", u"mqueue",
        u"securityfs", u"debugfs", u"tracefs", u"bpf",     u"pstore",    u"configfs", u"fusectl",
        u"hugetlbfs",  u"autofs",  u"binfmt_misc", u"efivarfs", u"selinuxfs", u"rpc_pipefs", u"nsfs", u"nfsd"};
    return pseudo.count(type) != 0;
}

}  // namespace

// These names are the table column names that valueFor and saveTo match against; sizes are in
// whole megabytes, with -1 where a size could not be read.
std::vector<std::pair<const char16_t*, iastring>> CIaOsMountRow::columns() const {
    return {{u"HostName", hostName},
            {u"MountPoint", mountPoint},
            {u"FSName", fsName},
            {u"FSType", fsType},
            {u"TotalSpace", long_to_iastring(totalSpace)},
            {u"UsedSpace", long_to_iastring(usedSpace)},
            {u"FreeSpace", long_to_iastring(freeSpace)},
            {u"Quota", long_to_iastring(quota)},
            {u"MountOptions", mountOptions},
            {u"InUse", stateText(inUse)},
            {u"Mounted", stateText(mounted)}};
}

// Rebuilds the column list on each call and compares without case, so "mountpoint" finds
// MountPoint; an unknown field gives nullopt.
std::optional<iastring> CIaOsMountRow::valueFor(const iastring& fieldName) const {
    for (auto& [name, value] : columns())
        if (stringToLower(fieldName) == stringToLower(name)) return value;
    return std::nullopt;
}

// Only fields the client row has and the mount row knows are written; all other cells keep their
// values.
void CIaOsMountRow::saveTo(IKdbClientRow& row) const {
    for (std::size_t i = 0; i < row.fieldCount(); ++i)
        if (auto v = valueFor(row.fieldName(i))) row.setFieldValue(i, *v);
}

iastring CIaOsMount::getInfo_impl(const iastring& tableName) {
    if (!enabled()) return u"";
    try {
        // An empty table name falls back to tOS_Mounts.
        iastring result = do_getInfo(tableName.empty() ? kDefaultTable : tableName);
        transactions().closeTransaction(0);
        return result;
    } catch (...) {
        logBook().setParameters({u"getInfo", u"CIaOsMount"});
        logBook().message(u"osmod.mount.moduleFunctionFailed", KIND_ERROR, __LINE__);
        transactions().closeTransaction(1);
        // The exception is rethrown unchanged after the module failure is reported.
        throw;
    }
}

iastring CIaOsMount::do_getInfo(const iastring& tableName) {
    KTRACE(logBook());
    CIaRef<IKdbClientTable> table = mountTable(tableName);
    // Every mount the file system lists is handled in turn, in the library's order.
    for (auto mounts = getSyslibFactory().getFileSystem().getMounts(); !mounts->isDone(); mounts->next())
        handleMount(*table, *mounts->get());
    return u"OK";
}

CIaRef<IKdbClientTable> CIaOsMount::mountTable(const iastring& tableName) {
    KTRACE(logBook());
    try {
        CMoObjects::getKeyDBClient().attachLogBook(&logBook());
        return CMoObjects::getKeyDBClient().getTable(tableName);
    } catch (const EQuillonException& e) {
        logBook().log(u"Table " + tableName + u" could not be read: " + e.getText(), __LINE__);
    }
    logBook().setParameters({tableName});
    logBook().message(u"osmod.getTableFailed", KIND_ERROR, __LINE__);
    // Reached only when getTable threw; the logged reason is followed by the table error message.
    throw EIaOsMount();
}

// What saveRow would write, said and not written.
void CIaOsMount::previewRow(IKdbClientTable& table, const CIaOsMountRow& row, const std::vector<CIaRef<IKdbClientRow>>& matches) {
    // The default plan covers the no-match case, where saveRow would insert a new row.
    CPlan plan{CPlan::CHANGE, u"GETINFO", row.mountPoint, u"would add a row to " + table.name()};
    // Several rows with the same key make saveRow fail; the preview warns, marks the plan FAIL and
    // gives the warning text as details.
    if (matches.size() > 1) {
        logBook().setParameters({table.name(), row.hostName, row.mountPoint, row.fsName});
        logBook().message(u"osmod.mount.saveRowFailed", KIND_WARNING, __LINE__);
        transactions().closeTransaction(0);
        plan.state = CPlan::FAIL;
        plan.details = CMoObjects::lastWarningMessage();
    } else if (matches.size() == 1) {
        IKdbClientRow& current = *matches.front();
        iastringlist changes;
        for (std::size_t i = 0; i < current.fieldCount(); ++i) {
            auto v = row.valueFor(current.fieldName(i));
            // Only columns the mount row knows and whose text would change are listed, as "Field
            // old -> new".
            if (v && *v != current.fieldValue(i))
                changes.push_back(current.fieldName(i) + u" " + current.fieldValue(i) + u" -> " + *v);
        }
        plan.state = changes.empty() ? CPlan::IN_SYNC : CPlan::CHANGE;
        plan.details = changes.empty() ? u"row " + long_to_iastring(current.number()) + u" is up to date"
                                       : u"would update row " + long_to_iastring(current.number()) + u": " + stringJoin(changes, u", ");
    }
    // Row number 0 stands for "no single existing row".
    CMoObjects::getPreview().report(logBook().getClassName(), matches.size() == 1 ? matches.front()->number() : 0, plan);
}

// Maps the library's numeric category to the FSType column; any other value reports a conversion
// error, closes transaction 1 and throws.
iastring CIaOsMount::fsTypeText(unsigned libraryType) {
    switch (libraryType) {
        case FSMount::FST_LOCAL: return u"LOCAL";
        case FSMount::FST_CDROM: return u"CDROM";
        case FSMount::FST_NETWORK: return u"NETWORK";
        default: break;
    }
    logBook().setParameters({u"eMountFSType", long_to_iastring(libraryType)});
    logBook().message(u"modlib.conversionToStringFailed", KIND_ERROR, __LINE__);
    transactions().closeTransaction(1);
    throw std::runtime_error("conversion error");
}

void CIaOsMount::handleMount(IKdbClientTable& table, ISyFSMount& mount) {
    KTRACE(logBook());
    CModuleLogBook& book = logBook();
    CIaOsMountRow row;
    row.hostName = getSyslibFactory().getNetworkService().hostName();
    // Converted before the pseudo file system test, so a mount with an unknown category throws
    // even if it would have been skipped.
    row.fsType = fsTypeText(mount.getFSType());
    const iastring path = mount.getMountPoint()->toString();
    // The type name, for example "proc", decides skipping; the numeric category fills FSType.
    const iastring type = mount.getFSTypeName();
    if (isPseudoFileSystem(type)) {
        book.log(u"skipping mount on '" + path + u"': " + type + u" is a kernel interface, not a file system for files",
                 __LINE__);
        return;
    }
    book.log(u"reading mount information for '" + path + u"'", __LINE__);
    row.mountPoint = path;
    row.fsName = mount.getFSName();
    // A figure the file system does not give (statvfs refused) stays -1.
    auto megabytes = [&](const char16_t* what, CIaRef<ISySize> (ISyFSMount::*get)() const) -> long {
        try {
            return roundedMegabytes(*(mount.*get)());
        } catch (const ESyException& e) {
            book.log(iastring(what) + u" of '" + path + u"' could not be read: " + e.getText(), __LINE__);
            return -1;
        }
    };
    row.usedSpace = megabytes(u"UsedSpace", &ISyFSMount::getUsedSpace);
    row.freeSpace = megabytes(u"FreeSpace", &ISyFSMount::getFreeSpace);
    // The total is filled only when both parts are known; otherwise it keeps the row's default.
    if (row.usedSpace >= 0 && row.freeSpace >= 0) row.totalSpace = row.usedSpace + row.freeSpace;
    row.quota = megabytes(u"Quota", &ISyFSMount::getQuota);
    row.mountOptions = mount.getMountOptionsText();
    row.inUse = stateOf(mount.isInUse());
    row.mounted = stateOf(mount.isMounted());
    saveRow(table, row);
}

void CIaOsMount::saveRow(IKdbClientTable& table, const CIaOsMountRow& row) {
    KTRACE(logBook());
    // The values are quoted as SQL text, so a mount point can only ever be compared.
    const iastring where = u"WHERE HostName=" + sqlTextLiteral(row.hostName) + u" AND MountPoint=" +
                           sqlTextLiteral(row.mountPoint) + u" AND FSName =" + sqlTextLiteral(row.fsName);
    std::vector<CIaRef<IKdbClientRow>> matches;
    // All matching rows are collected, so duplicate keys can be told apart from a single match.
    for (auto rows = table.select(where)->rows(); !rows->isDone(); rows->next()) matches.emplace_back(&rows->current());
    if (CMoObjects::getPreview().active()) {
        previewRow(table, row, matches);
        return;
    }
    // A single match is updated in place.
    if (matches.size() == 1) {
        row.saveTo(*matches.front());
        return;
    }
    if (matches.size() > 1) {
        logBook().setParameters({table.name(), row.hostName, row.mountPoint, row.fsName});
        logBook().message(u"osmod.mount.saveRowFailed", KIND_ERROR, __LINE__);
        throw EIaOsMount();
    }
    args_t values;
    // Only columns the table has receive values, for example a table without Quota gets no Quota
    // value.
    for (const iastring& column : table.columns())
        if (auto v = row.valueFor(column)) values[column] = *v;
    table.insertRow(values);
}
