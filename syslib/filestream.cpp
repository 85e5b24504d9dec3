// Line streams on files. Reads go through a small buffer at our own offset, so READ|WRITE
// can read from the start while writes append; TRUNCATE writes the new content to a file
// beside the old one as it comes and replaces the old one atomically when the stream is
// closed, so a large content is never held whole in memory.
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "syslib/atomicfile.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

class CSyFileStream final : public CIaCounted<ISyFileStream> {
public:
    CSyFileStream(std::string path, unsigned mode) : m_path(std::move(path)), m_mode(mode ? mode : FOM_READ) {
        if (m_mode & FOM_TRUNCATE) {
            // Nothing to read in a file about to be replaced; it must be a file we may write.
            struct stat st {};
            if (sys::stat(m_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throwOsError("open", m_path, EISDIR);
            m_replacement = std::make_unique<CFileReplacement>(m_path, 0644, eNewFileUmask::apply);
            return;
        }
        bool write = m_mode & FOM_WRITE;
        int flags = (write ? ((m_mode & FOM_READ) ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT : O_RDONLY) | O_CLOEXEC;
        m_fd.reset(sys::open(m_path.c_str(), flags, 0666));
        if (!m_fd) throwOsError("open", m_path);
        // Lines appended to a file whose last line has no end start on a line of their own.
        struct stat st {};
        if (write && sys::fstat(m_fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            // Read through a descriptor of its own: the stream's may be write-only.
            const Fd reader(sys::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
            char last = '\n';
            if (reader && sys::pread(reader.get(), &last, 1, st.st_size - 1) == 1) m_openLine = last != '\n';
        }
    }
    // A replacement that was never closed is dropped: a script that failed or ended before
    // its close leaves the old file as it was. What plain writes wrote is on disk already.
    ~CSyFileStream() override { discard(); }

    void putLine(const iastring& line) override { put(line, true); }
    void putText(const iastring& text) override { put(text, false); }

    void putBytes(std::string_view bytes) override { put(bytes, false); }

    template <class Text>
    void put(const Text& text, bool lineEnd) {
        checkOpen();
        if (!(m_mode & (FOM_WRITE | FOM_TRUNCATE))) throwOsError("write", m_path + " (stream opened for reading)", EBADF);
        if (m_mode & FOM_TRUNCATE) {
            // Straight into the pending content: a line costs no string of its own.
            if constexpr (std::is_same_v<Text, std::string_view>) m_out += text;
            else quillon::appendUtf8(m_out, text);
            if (lineEnd) m_out += '\n';
            if (m_out.size() >= kChunk) flushOut();
            return;
        }
        std::string data;
        if (std::exchange(m_openLine, false) && lineEnd) data = "\n";
        if constexpr (std::is_same_v<Text, std::string_view>) data += text;
        else data += u8(text);
        if (lineEnd) data += '\n';
        for (std::size_t off = 0; off < data.size();) {
            ssize_t n = sys::write(m_fd.get(), data.data() + off, data.size() - off);
            if (n < 0) {
                m_fail = true;
                throwOsError("write", m_path);
            }
            off += std::size_t(n);
        }
    }

    iastring getLine() override {
        std::string line;
        if (!readLine(line)) {
            m_fail = true;
            return {};
        }
        return u16(line);
    }

    bool eof() const override {
        if (m_closed) return true;
        return !const_cast<CSyFileStream*>(this)->fill();
    }
    bool fail() const override { return m_fail; }
    void rewind() override {
        checkOpen();
        m_offset = 0;
        m_buf.clear();
        m_pos = 0;
        m_fail = false;
    }
    void close() override {
        checkOpen();
        m_closed = true;
        m_fd.reset();
        if (!m_replacement) return;
        // The replacement ends here whatever happens: a failed one leaves the old file.
        try {
            flushOut();
            m_replacement->commit();
        } catch (...) {
            m_replacement.reset();
            throw;
        }
        m_replacement.reset();
    }
    void discard() override {
        if (m_closed) return;
        m_closed = true;
        m_fd.reset();
        m_out.clear();
        m_replacement.reset();
    }

    CIaRef<ISyIterator<iastring>> lines() override;

    std::string readBytes(std::size_t max) override {
        checkOpen();
        if (!fill()) return {};
        std::string out = m_buf.substr(m_pos, max);
        m_pos += out.size();
        return out;
    }

    bool readLine(std::string& line) {
        checkOpen();
        if (!fill()) return false;
        line.clear();
        for (;;) {
            auto nl = m_buf.find('\n', m_pos);
            if (nl != std::string::npos) {
                line.append(m_buf, m_pos, nl - m_pos);
                m_pos = nl + 1;
                break;
            }
            line.append(m_buf, m_pos, std::string::npos);
            m_pos = m_buf.size();
            if (!fill()) break;  // a last line without its line end
        }
        if (!(m_mode & FOM_BINARY) && !line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    void flushOut() {
        if (m_out.empty()) return;
        m_replacement->write(m_out);
        m_out.clear();
    }
    void checkOpen() const {
        if (m_closed) throwOsError("stream", m_path + " (closed)", EBADF);
    }

    // Makes unread data available; false at the end of the file.
    bool fill() {
        if (m_pos < m_buf.size()) return true;
        if (!m_fd || !(m_mode & FOM_READ)) return false;
        m_buf.resize(64 * 1024);
        m_pos = 0;
        ssize_t n = sys::pread(m_fd.get(), m_buf.data(), m_buf.size(), m_offset);
        if (n < 0) {
            m_buf.clear();
            m_fail = true;
            throwOsError("read", m_path);
        }
        m_buf.resize(std::size_t(n));
        m_offset += n;
        return n > 0;
    }

    std::string m_path;
    unsigned m_mode;
    Fd m_fd;
    std::string m_buf;
    std::size_t m_pos = 0;
    off_t m_offset = 0;
    std::string m_out;  // TRUNCATE: what is not yet written to the replacement
    bool m_openLine = false;  // the file ends in a line without its end
    std::unique_ptr<CFileReplacement> m_replacement;
    bool m_fail = false;
    bool m_closed = false;
};

class CSyLineIterator final : public CIaCounted<ISyIterator<iastring>> {
public:
    explicit CSyLineIterator(CIaRef<CSyFileStream> s) : m_s(std::move(s)) { next(); }
    bool isDone() const override { return m_done; }
    iastring get() const override {
        if (m_done) throwInvalid("line iterator is past the last line");
        return m_line;
    }
    void next() override {
        std::string line;
        m_done = !m_s->readLine(line);
        m_line = u16(line);
    }

private:
    CIaRef<CSyFileStream> m_s;
    iastring m_line;
    bool m_done = false;
};

CIaRef<ISyIterator<iastring>> CSyFileStream::lines() {
    checkOpen();
    return CIaRef<ISyIterator<iastring>>(new CSyLineIterator(CIaRef<CSyFileStream>(this)));
}

}  // namespace

CIaRef<ISyFileStream> openStream(const std::string& path, unsigned mode) {
    return CIaRef<ISyFileStream>(new CSyFileStream(path, mode));
}

}  // namespace syslib::fs
