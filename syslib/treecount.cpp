// The size of a tree in nodes, for the total of a progress bar: read from the directory
// listings alone, so it costs a few calls per directory and none per file (a stat only
// where the file system does not tell an entry's type). An estimate: what cannot be read
// is left out, and the work that follows reports its own errors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "syslib/fsinternal.h"

namespace syslib::fs {

namespace {

std::uint64_t countBelow(int fd, bool recursive) {
    // Read in big batches straight from the kernel, without the checks and buffers of opendir.
    alignas(struct dirent64) static thread_local char buf[32 * 1024];
    std::uint64_t n = 0;
    std::vector<std::string> subdirs;
    for (ssize_t got; (got = ::getdents64(fd, buf, sizeof buf)) > 0;) {
        for (ssize_t off = 0; off < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buf + off);
            off += e->d_reclen;
            if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
            bool dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (!dir) ++n;
            else if (recursive) subdirs.emplace_back(e->d_name);
        }
    }
    for (const auto& s : subdirs) {
        int sub = ::openat(fd, s.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) n += countBelow(sub, true);
    }
    ::close(fd);
    return n;
}

}  // namespace

std::uint64_t countTreeNodes(const std::string& path, bool recursive) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 1;  // not a directory: the node itself
    return countBelow(fd, recursive);
}

}  // namespace syslib::fs
