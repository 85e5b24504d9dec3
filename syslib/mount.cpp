// Mounted file systems from /proc/self/mountinfo, sizes from statvfs.
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <set>
#include <sstream>

#include "syslib/etcfile.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

// One row of the mount table; isMounted needs both id and point to match to find the row again.
struct MountEntry {
    int id = 0;
    std::string point, source, type, options;  // options: per-mount and super options
    std::string mountOptions, superOptions;
};

// mountinfo and fstab write blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& s) {
    auto oct = [&](std::size_t i) { return s[i] >= '0' && s[i] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape is a backslash with three octal digits, all present before the end; any other
        // backslash stays as it is. Example: "a\040b" gives 0*64 + 4*8 + 0 = 32, a blank, so "a
        // b".
        if (s[i] == '\\' && i + 3 < s.size() && oct(i + 1) && oct(i + 2) && oct(i + 3)) {
            out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Reads the table afresh on each call, with no cache; fields are split on whitespace, which works
// because mountinfo escapes blanks inside them.
std::vector<MountEntry> readMountTable() {
    std::vector<MountEntry> out;
    for (const auto& line : splitLines(readFile("/proc/self/mountinfo"))) {
        std::istringstream ls(line);
        std::vector<std::string> f;
        std::string w;
        while (ls >> w) f.push_back(w);
        // id parent major:minor root point options [optional…] - type source superoptions
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // Fields 0 to 5 are fixed and optional ones run until "-"; a line without both type and
        // source after it is skipped, while missing super options read as empty.
        if (f.size() < 6 || dash + 2 >= f.size()) continue;
        MountEntry e;
        e.id = std::atoi(f[0].c_str());
        e.point = unescape(f[4]);
        e.mountOptions = f[5];
        e.superOptions = dash + 3 < f.size() ? f[dash + 3] : "";
        // Example: "rw,nosuid" and "rw,seclabel" give "rw,nosuid,rw,seclabel"; hasOption only
        // tests presence, so repeats do no harm.
        e.options = e.mountOptions + (e.superOptions.empty() ? "" : "," + e.superOptions);
        e.type = f[dash + 1];
        e.source = unescape(f[dash + 2]);
        out.push_back(std::move(e));
    }
    return out;
}

// Looks for one whole comma-separated item, so "suid" is not found in "rw,nosuid"; each search
// starts one past the previous comma.
bool hasOption(const std::string& options, const std::string& opt) {
    std::size_t start = 0;
    while (start <= options.size()) {
        auto end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        if (options.compare(start, end - start, opt) == 0 && end - start == opt.size()) return true;
        start = end + 1;
    }
    return false;
}

// The per-mount and super options as one list, the way libmount merges them for findmnt:
// "ro" when either side says so, else "rw", first; the rest in order, that flag left out.
std::string mergedOptions(const MountEntry& e) {
    // Example: "ro,nosuid" and "rw,seclabel" give "ro,nosuid,seclabel".
    std::string rest;
    bool readOnly = false;
    for (const std::string* list : {&e.mountOptions, &e.superOptions}) {
        std::size_t start = 0;
        while (start < list->size()) {
            auto end = list->find(',', start);
            if (end == std::string::npos) end = list->size();
            std::string opt = list->substr(start, end - start);
            start = end + 1;
            if (opt == "ro") readOnly = true;
            // Empty items are dropped, and so are "ro" and "rw", as the result leads with exactly
            // one of them.
            if (opt.empty() || opt == "ro" || opt == "rw") continue;
            rest += "," + opt;
        }
    }
    return (readOnly ? "ro" : "rw") + rest;
}

// Matches the type exactly, so any type not listed, other FUSE types included, counts as local.
unsigned classify(const std::string& type) {
    static const std::set<std::string> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "coda", "ceph", "glusterfs", "lustre", "9p", "davfs",
        "sshfs", "fuse.sshfs", "fuse.glusterfs", "fuse.cephfs", "fuse.davfs2", "fuse.s3fs", "fuse.rclone", "fuse.gcsfuse", "ocfs2", "gfs2"};
    if (network.count(type)) return FSMount::FST_NETWORK;
    if (type == "iso9660" || type == "udf") return FSMount::FST_CDROM;
    return FSMount::FST_LOCAL;
}

// Reads etc/fstab under the context's root on each call; the second field, unescaped, loses a
// trailing slash unless it is "/", so "/data/" matches the point "/data".
bool inFstab(const Context& ctx, const std::string& point) {
    std::optional<std::string> text;
    try {
        text = readFileIfExists(ctx.underRoot("etc/fstab"));
    } catch (const ESyException&) {
        return false;  // an unreadable table lists nothing, as a missing one
    }
    for (const auto& line : splitLines(text.value_or(std::string()))) {
        std::istringstream ls(line);
        std::string spec, file;
        // Skips lines with fewer than two words and comment lines; the read skips leading blanks,
        // so an indented '#' is caught as well.
        if (!(ls >> spec >> file) || spec[0] == '#') continue;
        std::string p = unescape(file);
        if (p.size() > 1 && p.back() == '/') p.pop_back();
        if (p == point) return true;
    }
    return false;
}

struct statvfs statOf(const std::string& point) {
    struct statvfs sv {};
    if (sys::statvfs(point.c_str(), &sv) != 0) throwOsError("statvfs", point);
    return sv;
}

class CSyFSMount final : public CIaCounted<ISyFSMount> {
public:
    CSyFSMount(ContextPtr ctx, MountEntry e) : m_ctx(std::move(ctx)), m_e(std::move(e)) {}

    CIaRef<ISyPath> getMountPoint() const override { return newPath(m_e.point); }
    iastring getFSName() const override { return u16(m_e.source); }
    iastring getFSTypeName() const override { return u16(m_e.type); }
    unsigned getFSType() const override { return classify(m_e.type); }
    CIaRef<ISySize> getUsedSpace() const override {
        auto sv = statOf(m_e.point);
        // Widened before the multiply. Example: 1000 blocks, 400 free and 4096-byte fragments give
        // 600 * 4096 = 2457600 bytes.
        return newSize(std::uint64_t(sv.f_blocks - sv.f_bfree) * sv.f_frsize);
    }
    CIaRef<ISySize> getFreeSpace() const override {
        auto sv = statOf(m_e.point);
        return newSize(std::uint64_t(sv.f_bavail) * sv.f_frsize);
    }
    CIaRef<ISySize> getQuota() const override {
        auto sv = statOf(m_e.point);
        // Effective user 0 may also fill the blocks reserved for root, so it gets f_bfree; others
        // get f_bavail.
        return newSize(std::uint64_t(sys::geteuid() == 0 ? sv.f_bfree : sv.f_bavail) * sv.f_frsize);
    }
    unsigned getMountOptions() const override {
        unsigned o = FSMount::MO_READ;
        if (!hasOption(m_e.options, "ro")) o |= FSMount::MO_WRITE;
        if (!hasOption(m_e.options, "noexec")) o |= FSMount::MO_EXECUTE;
        if (hasOption(m_e.options, "nosuid")) o |= FSMount::MO_NOSUID;
        if (inFstab(*m_ctx, m_e.point)) o |= FSMount::MO_PERMANENT;
        return o;
    }
    iastring getMountOptionsText() const override { return u16(mergedOptions(m_e)); }
    bool supportsACLs() const override {
        if (getFSType() == FSMount::FST_CDROM) return false;
        // A size of 0 only asks for the value's length: success means an access ACL exists,
        // ENODATA means none is set yet still counts as support, and any other error means no
        // support.
        if (sys::getxattr(m_e.point.c_str(), "system.posix_acl_access", nullptr, 0) >= 0) return true;
        return errno == ENODATA;
    }
    bool isMounted() const override {
        for (const auto& e : readMountTable())
            if (e.id == m_e.id && e.point == m_e.point) return true;
        return false;
    }
    bool isInUse() const override { return isMounted(); }

private:
    ContextPtr m_ctx;
    MountEntry m_e;
};

// "/" holds every path; other points must match in full and be followed by '/' or the end, so
// "/data" holds "/data/x" but not "/database".
bool under(const std::string& path, const std::string& point) {
    if (point == "/") return true;
    return path.compare(0, point.size(), point) == 0 && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

CIaRef<ISyFSMount> mountOf(const ContextPtr& ctx, const std::string& path) {
    // The real place of the node itself: its directory resolved, a final link kept.
    char buf[PATH_MAX];
    std::string real;
    // Only the parent is resolved: "/mnt/x/link" becomes realpath("/mnt/x") plus "/link", so a
    // link counts on the mount holding it; a missing parent throws, a missing last name does not.
    if (path == "/") {
        real = "/";
    } else if (sys::realpath(parentOf(path).c_str(), buf)) {
        real = joinPath(buf, baseName(path));
    } else {
        throwOsError("realpath", parentOf(path));
    }
    auto table = readMountTable();
    const MountEntry* best = nullptr;
    // Keeps the longest point that holds the path; `>=` lets a later row of equal length win, so
    // of mounts stacked on one point the last listed is chosen.
    for (const auto& e : table)
        if (under(real, e.point) && (!best || e.point.size() >= best->point.size())) best = &e;
    if (!best) throwNotFound("no mount holds " + path);
    return CIaRef<ISyFSMount>(new CSyFSMount(ctx, *best));
}

CIaRef<ISyIterator<CIaRef<ISyFSMount>>> allMounts(const ContextPtr& ctx) {
    std::vector<CIaRef<ISyFSMount>> out;
    for (auto& e : readMountTable()) out.push_back(CIaRef<ISyFSMount>(new CSyFSMount(ctx, std::move(e))));
    return makeVectorIterator(std::move(out));
}

// False for all but network file systems; here the whole path is resolved, or used as given when
// that fails. Example: source "srv:/export/", point "/mnt/nfs" and path "/mnt/nfs/a/b" give
// "srv:/export/a/b".
bool remoteNameOf(const ContextPtr& ctx, const std::string& path, iastring& remote) {
    auto m = mountOf(ctx, path);
    if (m->getFSType() != FSMount::FST_NETWORK) return false;
    std::string point = m->getMountPoint()->osPath();
    char buf[PATH_MAX];
    std::string real = sys::realpath(path.c_str(), buf) ? std::string(buf) : path;
    // A resolved path outside the point gives only the source; under "/" the rest is the whole
    // path.
    std::string rest = under(real, point) ? real.substr(point == "/" ? 0 : point.size()) : std::string();
    std::string source = u8(m->getFSName());
    if (!rest.empty() && !source.empty() && source.back() == '/') source.pop_back();
    remote = u16(source + rest);
    return true;
}

}  // namespace syslib::fs
