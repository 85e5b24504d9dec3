// A regular entry whose data broke off (truncated archive, full disk). libarchive still
// puts its file in place when the writer is closed, short or zero-padded, so the file is
// removed afterwards; a file it was about to replace is moved aside first and put back.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>

namespace tormex {

using FileId = std::pair<dev_t, ino_t>;

// The object at path, not following a final link; nullopt when there is none.
std::optional<FileId> fileId(const std::string& path);

class BrokenEntry {
public:
    // before: what was at path before the entry's header was written.
    BrokenEntry(std::string path, std::optional<FileId> before) : m_path(std::move(path)), m_before(before) {}
    void beforeWriterClose();
    void afterWriterClose();

private:
    std::string m_path;
    std::optional<FileId> m_before;
    std::string m_aside;
};

}  // namespace tormex
