// Modes, owners and groups of nodes. Changes go through an O_PATH descriptor opened without
// following a final link: the node cannot be swapped for a link between the check and the
// change, and a link is changed itself (its owner) or refused (its mode, which Linux does
// not keep).
#include <fcntl.h>
#include <sys/stat.h>

#include "syslib/etcaccounts.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

Fd openNoFollow(const std::string& path, struct stat& st) {
    Fd fd(sys::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throwOsError("open", path);
    if (sys::fstat(fd.get(), &st) != 0) throwOsError("fstat", path);
    return fd;
}

struct stat lstatOrThrow(const std::string& path) {
    struct stat st {};
    if (sys::lstat(path.c_str(), &st) != 0) throwOsError("lstat", path);
    return st;
}

void changeIds(const std::string& path, uid_t uid, gid_t gid) {
    struct stat st {};
    Fd fd = openNoFollow(path, st);
    if (sys::fchownat(fd.get(), "", uid, gid, AT_EMPTY_PATH) != 0) throwOsError("chown", path);
}

}  // namespace

unsigned modeOf(const std::string& path) { return lstatOrThrow(path).st_mode & 07777; }

void changeMode(const std::string& path, unsigned mode) {
    if (mode > 07777) throwInvalid("mode " + std::to_string(mode) + " of " + path + " is beyond 07777");
    struct stat st {};
    Fd fd = openNoFollow(path, st);
    if (S_ISLNK(st.st_mode)) throwOsError("chmod", path + " (a link has no mode of its own)", EOPNOTSUPP);
    // fchmod refuses O_PATH descriptors; the descriptor's /proc name reaches the same inode.
    if (sys::fchmodat(AT_FDCWD, procPath(fd.get()).c_str(), mode, 0) != 0) throwOsError("chmod", path);
}

iastring ownerOf(const Context& ctx, const std::string& path) { return u16(userNameOf(ctx.root, lstatOrThrow(path).st_uid)); }

iastring groupOf(const Context& ctx, const std::string& path) { return u16(groupNameOf(ctx.root, lstatOrThrow(path).st_gid)); }

void changeOwner(const Context& ctx, const std::string& path, const iastring& user) {
    uid_t uid = 0;
    if (user.empty() || !lookupUserId(ctx.root, u8(user), uid))
        throwNotFound("no user '" + u8(user) + "' in " + ctx.underRoot("etc/passwd"));
    changeIds(path, uid, gid_t(-1));
}

void changeGroup(const Context& ctx, const std::string& path, const iastring& group) {
    gid_t gid = 0;
    if (group.empty() || !lookupGroupId(ctx.root, u8(group), gid))
        throwNotFound("no group '" + u8(group) + "' in " + ctx.underRoot("etc/group"));
    changeIds(path, uid_t(-1), gid);
}

}  // namespace syslib::fs
