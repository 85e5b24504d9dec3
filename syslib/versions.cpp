// Saved versions are GNU numbered backups: version N of FILE is FILE.~N~ beside it.
#include <fcntl.h>

#include "syslib/fsinternal.h"

namespace syslib::fs {

long highestVersion(const std::string& path) {
    std::string dir = parentOf(path), base = baseName(path);
    versionSuffix(base, &base);
    Fd d(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d) throwOsError("open", dir);
    long best = 0;
    std::string stem;
    for (const auto& e : readDirectory(d.get(), dir)) {
        long v = versionSuffix(e.name, &stem);
        if (v > best && stem == base) best = v;
    }
    return best;
}

long saveVersion(Context& ctx, const std::string& path, bool copyAcl) {
    struct stat st {};
    if (sys::lstat(path.c_str(), &st) != 0) throwOsError("lstat", path);
    long v = highestVersion(path) + 1;
    // A directory's version is built under a hidden name, so a failure leaves no partial
    // version that a revert would take for whole.
    const std::string saved = versionPath(path, v);
    copyTree(ctx, path, saved, CM_MISSING | CM_STAGED, nullptr, copyAcl);
    if (!S_ISDIR(st.st_mode)) flushDirectoryOf(saved);
    return v;
}

long revertToVersion(Context& ctx, const std::string& path, long version) {
    if (version <= 0) throwInvalid("version " + std::to_string(version) + " of " + path + ": versions count from 1");
    std::string saved = versionPath(path, version);
    struct stat st {};
    if (sys::lstat(saved.c_str(), &st) != 0) {
        if (errno == ENOENT) throwNotFound("version " + std::to_string(version) + " of " + path + " is not saved (" + saved + ")");
        throwOsError("lstat", saved);
    }
    // Build the reverted node beside the current one, then swap: old or new, never half.
    // An old tree set aside by a revert that was killed is junk once the node is back in
    // place; while the node is missing it may be the only copy, and stays.
    if (sys::lstat(path.c_str(), &st) == 0)
        removeStaleTemporariesOf(path, {"revert", "old"});
    else
        removeStaleTemporariesOf(path, {"revert"});
    std::string staged = siblingTempName(path, "revert");
    try {
        copyUnflushed(ctx, saved, staged, [&] { replaceWith(staged, path); });
    } catch (...) {
        struct stat tmp {};
        if (sys::lstat(staged.c_str(), &tmp) == 0) removeTree(staged);
        throw;
    }
    flushDirectoryOf(path);
    return version;
}

}  // namespace syslib::fs
