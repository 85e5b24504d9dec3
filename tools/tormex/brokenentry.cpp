/*
 * Removes a regular file whose data could not be completed. beforeWriterClose runs before
 * libarchive's disk writer is closed: if the old file is still at the path, it renames that file
 * aside. afterWriterClose runs after the close and either renames the kept file back over whatever
 * was placed, or unlinks the path when nothing was set aside.
 */
#include "tools/tormex/brokenentry.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/tormex/report.h"

namespace tormex {

std::optional<FileId> fileId(const std::string& path) {
    struct stat st;
    // lstat, so a link at the path is identified as itself and not its target.
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

void BrokenEntry::beforeWriterClose() {
    // Still the old object at the path: the new data sits in libarchive's temporary file.
    if (!m_before || fileId(m_path) != m_before) return;
    std::string aside = m_path + ".tormex-keep-" + std::to_string(getpid());
    // RENAME_NOREPLACE fails instead of overwriting an existing name at the aside path.
    if (renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
        complain("rename(" + printable(m_path) + ")", std::strerror(errno));
        return;
    }
    m_aside = aside;
}

void BrokenEntry::afterWriterClose() {
    if (!m_aside.empty()) {
        if (rename(m_aside.c_str(), m_path.c_str()) != 0)
            complain("rename(" + printable(m_aside) + ", " + printable(m_path) + ")", std::strerror(errno));
    } else if (unlink(m_path.c_str()) != 0 && errno != ENOENT) {
        complain("unlink(" + printable(m_path) + ")", std::strerror(errno));
    }
}

}  // namespace tormex
