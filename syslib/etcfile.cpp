/*
 * Reads and splits the text databases below a system root, and keeps two writers from editing one
 * at the same time. Whole-file reads go through readFileIfExists, on which readFile and
 * CFileSnapshot both build; splitLines and splitFields, with their join counterparts, turn that
 * text into rows and colon fields and back. A writer holds a CEtcFileLock on the file's path while
 * editing and calls release() when done. CFileSnapshot keeps one file's text with the stat it was
 * read under, and wipe() clears any text it drops.
 */
#include "syslib/etcfile.h"

#include <fcntl.h>
#include <string.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "syslib/fd.h"

namespace syslib {

std::string rootPath(const std::string& root, std::string_view relative) {
    // Example: root "/srv/r/" and relative "/etc/passwd" lose their facing slashes and give
    // "/srv/r/etc/passwd"; root "" becomes "/" and gives "/etc/passwd".
    std::string out = root.empty() ? "/" : root;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    if (out.back() != '/') out += '/';
    out += relative;
    return out;
}

std::optional<std::string> readFileIfExists(const std::string& path) {
    Fd fd(sys::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;
        throwOsError("open", path);
    }
    // Read straight into the result, sized by fstat, so that no stray copy of etc/shadow
    // stays in a read buffer. Files whose size says nothing (/proc) grow as they are read.
    struct stat st;
    if (sys::fstat(fd.get(), &st) != 0) throwOsError("fstat", path);
    std::string out;
    // One byte over st_size lets the final read return 0 without a resize: a 1000-byte file gets
    // 1001 bytes, reads 1000, then sees 0 in the spare byte.
    out.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
    size_t used = 0;
    for (;;) {
        // Doubles when full, so a /proc file that starts at 4096 grows to 8192, then 16384, until
        // read returns 0.
        if (used == out.size()) out.resize(out.size() * 2);
        ssize_t n = sys::read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0) throwOsError("read", path);
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    return out;
}

std::string readFile(const std::string& path) {
    auto content = readFileIfExists(path);
    if (!content) throwOsError("open", path, ENOENT);
    return std::move(*content);
}

// Example: "a\n\nb" gives "a", "", "b"; "a\n" gives just "a"; empty text gives no lines, and
// joinLines adds a final newline the input may have lacked.
std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) {
            lines.emplace_back(text);
            break;
        }
        lines.emplace_back(text.substr(0, nl));
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += l;
        out += '\n';
    }
    return out;
}

std::vector<std::string> splitFields(std::string_view line, char separator) {
    std::vector<std::string> fields;
    for (;;) {
        auto pos = line.find(separator);
        // With no separator left, the rest becomes the last field, so "" gives one empty field and
        // "a::" gives "a", "", "".
        fields.emplace_back(line.substr(0, pos));
        if (pos == std::string_view::npos) break;
        line.remove_prefix(pos + 1);
    }
    return fields;
}

std::string joinFields(const std::vector<std::string>& fields, char separator) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += separator;
        out += fields[i];
    }
    return out;
}

CEtcFileLock::CEtcFileLock(std::string path) : m_lock(path + ".lock") {
    const std::string mine = path + "." + std::to_string(sys::getpid());
    const std::string pidText = std::to_string(sys::getpid());
    for (int attempt = 0;; ++attempt) {
        {
            // Removes a file left by an earlier process with the same pid, which would otherwise
            // make the O_EXCL open fail.
            sys::unlink(mine.c_str());
            Fd fd(sys::open(mine.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (!fd) throwOsError("open", mine);
            try {
                writeAll(fd.get(), pidText, mine);
                fd.closeChecked(mine);
            } catch (...) {
                sys::unlink(mine.c_str());
                throw;
            }
        }
        // link() fails with EEXIST when the lock name exists, so creating the lock and testing for
        // it are one step, and the pid written beforehand names the owner.
        int rc = sys::link(mine.c_str(), m_lock.c_str());
        int err = errno;
        int unlinkErr = sys::unlink(mine.c_str()) == 0 ? 0 : errno;
        if (rc == 0 && unlinkErr && unlinkErr != ENOENT) {
            // A second name of the lock would outlive it.
            sys::unlink(m_lock.c_str());
            throwOsError("unlink", mine, unlinkErr);
        }
        if (rc == 0) return;
        if (err != EEXIST) throwOsError("link", m_lock, err);

        // Held: take it over when its owner is gone, as shadow-utils does.
        auto held = readFileIfExists(m_lock);
        if (!held) continue;
        char* end = nullptr;
        long pid = std::strtol(held->c_str(), &end, 10);
        // kill with signal 0 only probes the pid; ESRCH means no such process, so the lock is
        // stale. Our own pid and unparsable text are never taken over.
        if (pid > 0 && pid != sys::getpid() && sys::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            sys::unlink(m_lock.c_str());
            continue;
        }
        // A live owner is waited for in one-second sleeps; retries made through continue also
        // count toward this limit.
        if (attempt >= 15) throwOsError("lock", m_lock, EBUSY);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

CEtcFileLock::~CEtcFileLock() {
    if (m_held) sys::unlink(m_lock.c_str());
}

void CEtcFileLock::release() {
    m_held = false;
    // Left behind, it would hold every later editor off until its pid is seen dead.
    if (sys::unlink(m_lock.c_str()) != 0 && errno != ENOENT) throwOsError("unlink", m_lock);
}

void wipe(std::string& text) {
    explicit_bzero(text.data(), text.size());
    text.clear();
}

CFileSnapshot::~CFileSnapshot() {
    wipe(m_content);
}

const std::string* CFileSnapshot::get() {
    struct stat st;
    if (sys::stat(m_path.c_str(), &st) != 0) {
        if (errno != ENOENT) throwOsError("stat", m_path);
        // The generation moves only when the file newly disappears, not on every call that finds
        // it still missing.
        if (!m_valid || m_exists) ++m_generation;
        m_valid = true;
        m_exists = false;
        wipe(m_content);
        return nullptr;
    }
    // Inode and device catch a file replaced by rename; size and nanosecond mtime catch edits in
    // place.
    bool same = m_valid && m_exists && st.st_ino == m_stat.st_ino && st.st_dev == m_stat.st_dev &&
                st.st_size == m_stat.st_size && st.st_mtim.tv_sec == m_stat.st_mtim.tv_sec &&
                st.st_mtim.tv_nsec == m_stat.st_mtim.tv_nsec;
    if (!same) {
        ++m_generation;
        auto content = readFileIfExists(m_path);
        wipe(m_content);
        if (!content) {
            m_valid = true;
            m_exists = false;
            return nullptr;
        }
        m_content = std::move(*content);
        // The stat taken before the read is kept; if the file changed in between, the next call
        // sees a different stat and reads again.
        m_stat = st;
        m_exists = true;
        m_valid = true;
    }
    return &m_content;
}

}  // namespace syslib
