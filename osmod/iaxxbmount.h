// CIaOsMount: writes one row per mounted file system into a key-database table
// (tOS_Mounts unless named), updating the rows of an earlier run in place.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "host/kdb.h"
#include "host/sy/filesystem.h"
#include "osmod/iaxxcmount.h"

// Whether a file system is in use or mounted: written "yes", "no" or "unknown".
enum class CIaOsMountState { YES = 0, NO = 1, UNKNOWN = 2 };

// One mounted file system, as its table row holds it.
struct CIaOsMountRow {
    iastring hostName = u"unknown";
    iastring mountPoint = u"unknown";
    iastring fsName;
    iastring fsType;  // LOCAL, CDROM or NETWORK
    long totalSpace = -1, usedSpace = -1, freeSpace = -1, quota = -1;  // megabytes
    iastring mountOptions = u"unknown";
    CIaOsMountState inUse = CIaOsMountState::UNKNOWN;
    CIaOsMountState mounted = CIaOsMountState::UNKNOWN;

    // Column name and value, in the table's column order.
    std::vector<std::pair<const char16_t*, iastring>> columns() const;
    // The row's value for a field whose name matches a column in any case.
    std::optional<iastring> valueFor(const iastring& fieldName) const;
    // Writes every field of `row` that is one of the columns.
    void saveTo(IKdbClientRow& row) const;
};

class CIaOsMount : public CIaOsMountConnect {
protected:
    iastring getInfo_impl(const iastring& tableName) override;

private:
    iastring do_getInfo(const iastring& tableName);
    CIaRef<IKdbClientTable> mountTable(const iastring& tableName);
    void handleMount(IKdbClientTable& table, ISyFSMount& mount);
    void saveRow(IKdbClientTable& table, const CIaOsMountRow& row);
    void previewRow(IKdbClientTable& table, const CIaOsMountRow& row, const std::vector<CIaRef<IKdbClientRow>>& matches);
    // The type's text; a value without one is logged and thrown as "conversion error".
    iastring fsTypeText(unsigned libraryType);
};
