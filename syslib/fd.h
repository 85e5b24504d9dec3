// Descriptors: one closed on every exit, and a whole write.
#pragma once

#include <string>
#include <string_view>

#include "syslib/oserror.h"
#include "syslib/syscalls.h"

namespace syslib {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (m_fd >= 0) sys::close(m_fd);
        m_fd = fd;
    }
    // Where data was written: close() reports write-back errors on some file systems.
    // EINTR still closed it.
    void closeChecked(const std::string& path) {
        if (sys::close(release()) != 0 && errno != EINTR) throwOsError("close", path);
    }

private:
    int m_fd = -1;
};

// All of `data`, however many writes it takes.
inline void writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = sys::write(fd, data.data(), data.size());
        if (n < 0) throwOsError("write", path);
        data.remove_prefix(std::size_t(n));
    }
}

}  // namespace syslib
