// Reading and rewriting the system databases below the system root (etc/passwd, etc/hosts …).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// replaceFile(), with which the databases are rewritten.
#include "syslib/atomicfile.h"

namespace syslib {

// ROOT + "/" + relative, with "/" (or "") as root giving "/relative"; slashes where the
// two meet are not doubled.
std::string rootPath(const std::string& root, std::string_view relative);

// The whole file; throws ESyException (ENOENT included).
std::string readFile(const std::string& path);
// nullopt when the file does not exist; other failures throw.
std::optional<std::string> readFileIfExists(const std::string& path);

// Lines without their '\n'; a last line without one counts as a line.
std::vector<std::string> splitLines(std::string_view text);
// Each line followed by '\n'.
std::string joinLines(const std::vector<std::string>& lines);
// Overwrites the text's bytes, then empties it: for secrets.
void wipe(std::string& text);

// Fields of a colon-separated line, empty ones kept.
std::vector<std::string> splitFields(std::string_view line, char separator = ':');
std::string joinFields(const std::vector<std::string>& fields, char separator = ':');

// The lock shadow-utils takes on its files: PATH.lock, made by linking a file holding our
// pid, so that useradd and friends and we never edit the same file at once. A lock whose
// owner is dead is taken over; a live one is waited for up to 15 seconds, then EBUSY.
class CEtcFileLock {
public:
    explicit CEtcFileLock(std::string path);
    ~CEtcFileLock();
    CEtcFileLock(const CEtcFileLock&) = delete;
    CEtcFileLock& operator=(const CEtcFileLock&) = delete;
    // Gives the lock up where a failure can still be reported; the destructor only
    // tries, for the paths that leave by an exception.
    void release();

private:
    std::string m_lock;
    bool m_held = true;
};

// A file's contents, read again only when the file changed (inode, size or mtime), so
// that repeated look-ups cost a stat. The text it drops is wiped: it may be etc/shadow.
class CFileSnapshot {
public:
    explicit CFileSnapshot(std::string path) : m_path(std::move(path)) {}
    ~CFileSnapshot();
    CFileSnapshot(const CFileSnapshot&) = delete;
    CFileSnapshot& operator=(const CFileSnapshot&) = delete;
    // Null when the file does not exist.
    const std::string* get();
    const std::string& path() const { return m_path; }
    // Changes whenever get() read the file again: lets callers cache what they parse.
    unsigned long generation() const { return m_generation; }

private:
    std::string m_path;
    unsigned long m_generation = 0;
    bool m_valid = false;
    bool m_exists = false;
    struct stat m_stat {};
    std::string m_content;
};

}  // namespace syslib
