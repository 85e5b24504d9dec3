// Replacing a file's content so that a crash leaves the old or the new file, never half.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace syslib {

// What a file that does not exist yet is created with: newFileMode as given (system
// databases, whose modes are fixed), or less the process umask (files a script names).
enum class eNewFileUmask { ignore, apply };

// A new content for a file, written piece by piece to a fresh file (O_EXCL) beside the
// path, or beside its real path when it is a link, which stays a link. commit() gives it
// the old file's owner, mode and ACL, flushes it, renames it over the old one and flushes
// the directory. The owner is kept as far as we may: a caller that is not root keeps its
// own ids. Until commit() returns, the old file is untouched; a replacement dropped
// without commit(), or whose commit() failed, leaves no temporary file. Throws ESyException.
class CFileReplacement {
public:
    CFileReplacement(const std::string& path, mode_t newFileMode = 0644,
                     eNewFileUmask newFileUmask = eNewFileUmask::ignore);
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Straight to the file: nothing is kept in a buffer of ours.
    void write(std::string_view data);
    void commit();
    const std::string& realPath() const { return m_real; }

private:
    std::string m_real, m_tmp;
    int m_old = -1, m_out = -1;
    mode_t m_newFileMode;
    eNewFileUmask m_newFileUmask;
};

// The whole content at once. Nothing is written from a copy of the content, so a secret
// stays in the caller's buffer only.
void replaceFile(const std::string& path, std::string_view content, mode_t newFileMode = 0644,
                 eNewFileUmask newFileUmask = eNewFileUmask::ignore);

}  // namespace syslib
