// The whole-table free-space check: the needs of the CHECKFREESPACE rows added up per
// mount point and compared, in whole megabytes, with what is free there.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "osmod/iaxxbnodes.h"

namespace {

// Scans the row's fields in order and returns the value of the first one whose name matches
// without regard to case. A missing field gives an empty string, so a row without Condition is
// still checked, while a row without OpMode is skipped.
iastring fieldNamed(IKdbClientRow& row, const iastring& name) {
    for (std::size_t i = 0; i < row.fieldCount(); ++i)
        if (stringEqualsNoCase(row.fieldName(i), name)) return row.fieldValue(i);
    return {};
}

// Accepts only "X:" or "X:/", with a colon as the second character. Callers turn backslashes into
// slashes first, so "C:\" arrives here as "C:/".
bool isDriveRoot(const iastring& p) {
    return (p.size() == 2 && p[1] == u':') || (p.size() == 3 && p[1] == u':' && p[2] == u'/');
}

// Rounds half up to whole megabytes. For example, 1536 KB is 1.5 MB, and floor(1.5 + 0.5) gives 2;
// 1535 KB gives 1.
long long roundedMB(double kilobytes) { return (long long)std::floor(kilobytes / 1024.0 + 0.5); }
// The integer form of the same rounding for non-negative sums: 1536 KB is 1 + (512 >= 512), which
// is 2; 1535 KB is 1 + 0, which is 1.
long long roundedMB(long long kilobytes) { return kilobytes / 1024 + (kilobytes % 1024 >= 512 ? 1 : 0); }

enum class eNeed { OK, NOT_A_NUMBER, TOO_LARGE };

// Kilobytes as decimal text, a fraction cut off ("1500.7" is 1500); empty is none. No
// sign, no exponent: "1e30" is refused, not read as a number that cannot be added up.
eNeed parseKilobytes(const std::string& text, long long& kilobytes) {
    // Reset first, so that empty text and fraction-only text such as ".5" both come back as a need
    // of 0.
    kilobytes = 0;
    if (text.empty()) return eNeed::OK;
    const std::size_t dot = text.find('.');
    // Splits at the first dot only. A second dot lands in the fraction and fails the digit test,
    // so "1.2.3" is NOT_A_NUMBER.
    const std::string whole = text.substr(0, dot), fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string& t) { return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }); };
    // The digit test passes empty strings, so "." alone needs its own refusal. Signs, spaces and
    // exponents all fail here.
    if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction)) return eNeed::NOT_A_NUMBER;
    if (whole.empty()) return eNeed::OK;
    // The text is known to be digits only, so from_chars can fail only by exceeding long long,
    // which is reported as TOO_LARGE.
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), kilobytes);
    return ec == std::errc() ? eNeed::OK : eNeed::TOO_LARGE;
}

// A sum past what the check can count is a need no file system meets.
long long addSaturated(long long a, long long b) {
    // Clamps to the long long maximum instead of wrapping, so an overflowed total still fails the
    // comparison against any real free space.
    long long sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<long long>::max() : sum;
}

}  // namespace

// Builds node name to total needed kilobytes, stored as decimal text. It skips rows whose
// Condition is NO or FALSE in any case, rows whose OpMode is not CHECKFREESPACE, and network
// paths. A name that appears more than once gets the sum of its rows.
args_t CIaOsNodes::freespaceMap(IKdbClientTable& table) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    args_t needs;
    bool bad = false;
    for (auto it = table.rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        const iastring condition = stringToUpper(fieldNamed(row, u"Condition"));
        if (condition == u"NO" || condition == u"FALSE") continue;
        if (stringToUpper(fieldNamed(row, u"OpMode")) != u"CHECKFREESPACE") continue;
        const iastring name = fieldNamed(row, u"NodeName");
        if (stringStartsWith(name, u"\\\\") || stringStartsWith(name, u"//")) continue;  // network paths
        const iastring text = stringTrim(fieldNamed(row, u"NodeMountPointFreeSpace"));
        long long need = 0;
        // The trimmed value is parsed as UTF-8, so surrounding spaces are allowed and inner ones
        // are not.
        const eNeed parsed = parseKilobytes(quillon::toUtf8(text), need);
        if (parsed != eNeed::OK) {
            book.log(u"NodeMountPointFreeSpace of " + name +
                         (parsed == eNeed::TOO_LARGE ? u" is too large to check: '" : u" is not a number of kilobytes: '") + text +
                         u"'.",
                     __LINE__);
            // The loop continues instead of stopping, so every unreadable row gets its own log
            // line before the single failure below.
            bad = true;
            continue;
        }
        // Keys are the names exactly as written, so "C:\a" and "c:/a" count separately here. They
        // meet again only when checkTheFreespace groups them by mount point.
        auto found = needs.find(name);
        if (found != needs.end()) need = addSaturated(need, iastring_to_long(found->second));
        needs[name] = long_to_iastring(need);
    }
    book.log(u"Freespace map: " + row_to_iastring(needs), __LINE__);
    if (bad) fail();  // a need that cannot be read would make the check say yes wrongly
    return needs;
}

// Sums each node's need onto the mount that holds it, then compares whole megabytes per mount. It
// returns "true" when every mount has enough space. Otherwise it lists each node's need in
// kilobytes and fails. A mount that cannot be resolved or read only warns and does not count
// against the result.
iastring CIaOsNodes::checkTheFreespace(IKdbClientTable& table) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    const args_t needs = freespaceMap(table);
    struct Total {
        CIaRef<ISyFSMount> mount;
        long long kilobytes = 0;
    };
    // Keyed by mount point text, so nodes on the same file system add into one total.
    std::map<iastring, Total> mounts;
    for (const auto& [nodePath, need] : needs) {
        // Trailing slashes are trimmed except on a drive root or a lone "/". For example,
        // "C:\data\\" becomes "C:/data".
        iastring p = stringSubstituteAll(nodePath, u"\\", u"/");
        if (!isDriveRoot(p))
            while (p.size() > 1 && p.back() == u'/') p.pop_back();
        // A path that does not exist yet is measured at its nearest existing ancestor. If even
        // that lookup throws, the root "/" is used.
        if (!isDriveRoot(p) && !exists(p, NT_UNKNOWN)) {
            book.log(p + u" does not exist. Parent (existing) directory will be used for freespace check.", __LINE__);
            try {
                p = path(p)->getNearestExistingPath()->toString();
            } catch (const ESyException& e) {
                book.log(e.getText(), __LINE__);
                p = u"/";
            }
        }
        // "C:" becomes "C:/" so the mount lookup sees the drive's root.
        if (isDriveRoot(p) && p.back() != u'/') p += u"/";
        try {
            // Only the first link is followed; its target is used as is.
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
            t.kilobytes = addSaturated(t.kilobytes, iastring_to_long(need));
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
        // Both sides are rounded before the comparison, so a small shortfall can pass. For
        // example, a need of 1500 KB rounds to 1 MB and 1100 KB free also rounds to 1 MB, so the
        // check passes.
        const long long need = roundedMB(total.kilobytes), free = roundedMB(freeKB);
        book.log(u"Need " + long_to_iastring(need) + u" MB on mountpoint " + point + u", got " + long_to_iastring(free), __LINE__);
        if (free < need) {
            message(u"osmod.nodes.spaceCheckFailedMB", KIND_ERROR, {point, long_to_iastring(need), long_to_iastring(free)},
                    __LINE__);
            // The loop does not stop, so every short mount is reported before the result is
            // decided.
            enough = false;
        }
    }
    if (enough) return u"true";
    // The needs printed are the map's kilobyte totals per node name, not the per-mount megabytes.
    for (const auto& [nodePath, need] : needs)
        message(u"osmod.nodes.spaceCheckNode", KIND_INFO, {nodePath, need}, __LINE__);
    fail();
}
