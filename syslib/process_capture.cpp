#include "syslib/process_capture.h"

#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>

#include "syslib/oserror.h"
#include "syslib/process_spawn.h"
#include "syslib/syscalls.h"

namespace syslib {

CCapturedOutput::CCapturedOutput() {
    const char* tmp = ::getenv("TMPDIR");
    int fd = -1;
    if (!tmp || !*tmp) {
        // In memory, as in a tmpfs /tmp: a file system on disk would make and free an
        // inode for every program row. TMPDIR names a place for outputs too large for that.
        fd = sys::memfdCreate("kestrum-output", MFD_CLOEXEC);
        if (fd >= 0) {
            m_fd = aboveStdFds(fd);
            return;
        }
    }
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    fd = sys::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = dir + "/kestrum-output-XXXXXX";
        fd = sys::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) sys::unlink(name.c_str());
    }
    if (fd < 0) throwOsError("open", dir + " (a temporary file for a child's output)");
    m_fd = aboveStdFds(fd);
}

CCapturedOutput::~CCapturedOutput() {
    if (m_fd >= 0) sys::close(m_fd);
}

void CCapturedOutput::forEachLine(const std::function<void(const iastring&)>& take) const {
    // pread: the offset is shared with the writers, and it stays theirs.
    std::string pending;
    char buf[65536];
    off_t at = 0;
    auto takeLines = [&](bool last) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t nl = pending.find('\n', from), left = pending.size() - from;
            if (nl != std::string::npos && nl - from <= kMaxLine) {
                const std::size_t stop = nl > from && pending[nl - 1] == '\r' ? nl - 1 : nl;
                take(quillon::fromUtf8(std::string_view(pending).substr(from, stop - from)));
                from = nl + 1;
            } else if (left >= kMaxLine || (last && left > 0)) {
                const std::size_t piece = std::min(left, kMaxLine);
                take(quillon::fromUtf8(std::string_view(pending).substr(from, piece)));
                from += piece;
            } else {
                break;
            }
        }
        pending.erase(0, from);
    };
    for (;;) {
        ssize_t n = sys::pread(m_fd, buf, sizeof buf, at);
        if (n < 0) throwOsError("pread", "a child's output");
        if (n == 0) break;
        at += n;
        pending.append(buf, std::size_t(n));
        takeLines(false);
    }
    takeLines(true);
}

}  // namespace syslib
