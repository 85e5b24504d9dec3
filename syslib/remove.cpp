// Removal of trees: a physical walk through directory descriptors, so a link is removed as
// a link and a directory swapped for a link during the walk is never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "host/progress.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

void removeContents(int dirfd, const std::string& path, dev_t dev, IProgress* progress) {
    std::vector<std::pair<std::string, bool>> entries;
    for (auto& e : readDirectory(dirfd, path))
        entries.emplace_back(std::move(e.name), e.type == DT_DIR || e.type == DT_UNKNOWN);
    for (const auto& [name, maybeDir] : entries) {
        std::string child = joinPath(path, name);
        if (maybeDir) {
            struct stat st {};
            if (sys::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;
                throwOsError("fstatat", child);
            }
            if (S_ISDIR(st.st_mode)) {
                // Another file system mounted inside the tree is not ours to empty.
                if (st.st_dev != dev) throwOsError("remove", child + " (a mount point inside the tree)", EBUSY);
                Fd sub(sys::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub) throwOsError("openat", child);
                removeContents(sub.get(), child, dev, progress);
                if (sys::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throwOsError("rmdir", child);
                continue;
            }
        }
        if (sys::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) throwOsError("unlink", child);
        if (progress && progress->advance(1, 0)) progress->current(u16(child));
    }
}

}  // namespace

void removeTree(const std::string& path, IProgress* progress) {
    // Most removals are of a file or a link: tried first, no look needed. A directory
    // answers EISDIR; any other failure is judged below as before.
    if (sys::unlink(path.c_str()) == 0) return;
    struct stat st {};
    if (sys::lstat(path.c_str(), &st) != 0) throwOsError("lstat", path);
    if (!S_ISDIR(st.st_mode)) {
        if (sys::unlink(path.c_str()) != 0) throwOsError("unlink", path);
        return;
    }
    Fd fd(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) throwOsError("open", path);
    CProgressTask task(progress, u"remove", IProgress::FILES, progress && progress->wanted() ? countTreeNodes(path, true) : 0, 0);
    removeContents(fd.get(), path, st.st_dev, progress);
    if (sys::rmdir(path.c_str()) != 0) throwOsError("rmdir", path);
}

void replaceWith(const std::string& staged, const std::string& path) {
    struct stat sst {}, pst {};
    if (sys::lstat(staged.c_str(), &sst) != 0) throwOsError("lstat", staged);
    bool exists = sys::lstat(path.c_str(), &pst) == 0;
    if (!exists && errno != ENOENT) throwOsError("lstat", path);
    if (exists && S_ISDIR(pst.st_mode)) {
        // rename cannot replace a non-empty directory: move the old one aside first, held
        // as ours, so that a clean-up never takes it while it may still have to come back.
        Fd held(sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!held) throwOsError("open", path);
        holdTemporary(held.get());
        std::string aside = siblingTempName(path, "old");
        if (sys::renameat(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str()) != 0) throwOsError("rename", path + " -> " + aside);
        if (sys::renameat(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str()) != 0) {
            int err = errno;
            sys::rename(aside.c_str(), path.c_str());  // the old one back, as far as we can
            throwOsError("rename", staged + " -> " + path, err);
        }
        try {
            removeTree(aside);
        } catch (const ESyException& e) {
            throw ESyException(e.kind(), e.error(),
                               u16(path + " holds its new content, but the old one could not be removed from " + aside +
                                   " (a later change of " + path + " removes it): ") +
                                   e.getText());
        }
        return;
    }
    if (sys::renameat(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str()) != 0) throwOsError("rename", staged + " -> " + path);
}

}  // namespace syslib::fs
