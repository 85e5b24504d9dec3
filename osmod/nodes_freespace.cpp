// The whole-table free-space check: the needs of the CHECKFREESPACE rows added up per
// mount point and compared, in whole megabytes, with what is free there.
#include <cmath>
#include <cstdlib>

#include "osmod/iaxxbnodes.h"

namespace {

iastring fieldNamed(IKdbClientRow& row, const iastring& name) {
    for (std::size_t i = 0; i < row.fieldCount(); ++i)
        if (stringEqualsNoCase(row.fieldName(i), name)) return row.fieldValue(i);
    return {};
}

bool isDriveRoot(const iastring& p) {
    return (p.size() == 2 && p[1] == u':') || (p.size() == 3 && p[1] == u':' && p[2] == u'/');
}

long long roundedMB(double kilobytes) { return (long long)std::floor(kilobytes / 1024.0 + 0.5); }

}  // namespace

std::map<iastring, iastring> CIaOsNodes::freespaceMap(IKdbClientTable& table) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    std::map<iastring, iastring> needs;
    bool bad = false;
    for (auto it = table.rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        const iastring condition = stringToUpper(fieldNamed(row, u"Condition"));
        if (condition == u"NO" || condition == u"FALSE") continue;
        if (stringToUpper(fieldNamed(row, u"OpMode")) != u"CHECKFREESPACE") continue;
        const iastring name = fieldNamed(row, u"NodeName");
        if (stringStartsWith(name, u"\\\\") || stringStartsWith(name, u"//")) continue;  // network paths
        const std::string text = quillon::toUtf8(stringTrim(fieldNamed(row, u"NodeMountPointFreeSpace")));
        char* end = nullptr;
        double need = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
        if ((!text.empty() && *end) || !std::isfinite(need) || need < 0) {
            book.log(u"NodeMountPointFreeSpace of " + name + u" is not a number of kilobytes: '" + quillon::fromUtf8(text) + u"'.",
                     __LINE__);
            bad = true;
            continue;
        }
        auto found = needs.find(name);
        if (found != needs.end()) need += double(iastring_to_long(found->second));
        needs[name] = long_to_iastring((long long)need);
    }
    book.log(u"Freespace map: " + row_to_iastring(needs), __LINE__);
    if (bad) fail();  // a need that cannot be read would make the check say yes wrongly
    return needs;
}

iastring CIaOsNodes::checkTheFreespace(IKdbClientTable& table) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    const std::map<iastring, iastring> needs = freespaceMap(table);
    struct Total {
        CIaRef<ISyFSMount> mount;
        double kilobytes = 0;
    };
    std::map<iastring, Total> mounts;
    for (const auto& [nodePath, need] : needs) {
        iastring p = stringSubstituteAll(nodePath, u"\\", u"/");
        if (!isDriveRoot(p))
            while (p.size() > 1 && p.back() == u'/') p.pop_back();
        while (!isDriveRoot(p) && !exists(p, NT_UNKNOWN)) {
            book.log(p + u" does not exist. Parent (existing) directory will be used for freespace check.", __LINE__);
            auto cut = p.rfind(u'/');
            if (cut == iastring::npos) p = u".";
            else p = cut == 0 ? iastring(u"/") : p.substr(0, cut);
        }
        if (isDriveRoot(p) && p.back() != u'/') p += u"/";
        try {
            if (exists(p, NT_LINK)) {
                const iastring target = fs().getLink(*path(p))->getTarget()->getFullName();
                book.log(u"Follow link from " + p + u" to " + target, __LINE__);
                p = target;
            }
            CIaRef<ISyFSMount> mount = fs().getMount(*path(p));
            const iastring point = mount->getMountPoint()->toString();
            book.log(u"Got mountpoint: " + point + u" for node: " + nodePath, __LINE__);
            Total& t = mounts[point];
            t.mount = mount;
            t.kilobytes += double(iastring_to_long(need));
        } catch (const ESyException& e) {
            book.log(e.getText(), __LINE__);
            message(u"osmod.nodes.spaceCheckUndecided", KIND_WARNING, {p}, __LINE__);
        }
    }
    bool enough = true;
    for (const auto& [point, total] : mounts) {
        double freeKB = 0;
        try {
            freeKB = total.mount->getFreeSpace()->kilobytes();
        } catch (const ESyException& e) {
            book.log(e.getText(), __LINE__);
            message(u"osmod.nodes.spaceCheckUndecided", KIND_WARNING, {point}, __LINE__);
            continue;
        }
        const long long need = roundedMB(total.kilobytes), free = roundedMB(freeKB);
        book.log(u"Need " + long_to_iastring(need) + u" MB on mountpoint " + point + u", got " + long_to_iastring(free), __LINE__);
        if (free < need) {
            message(u"osmod.nodes.spaceCheckFailedMB", KIND_ERROR, {point, long_to_iastring(need), long_to_iastring(free)},
                    __LINE__);
            enough = false;
        }
    }
    if (enough) return u"true";
    for (const auto& [nodePath, need] : needs)
        message(u"osmod.nodes.spaceCheckNode", KIND_INFO, {nodePath, need}, __LINE__);
    fail();
}
