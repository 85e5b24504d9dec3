// What the fuzz targets share: splitting one input into parts, and a scratch root that lives
// as long as the process.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input cut at `sep` into exactly `n` parts; missing parts are empty, the last takes the rest.
inline std::vector<std::string> split(const std::uint8_t* data, std::size_t size, char sep, std::size_t n) {
    std::vector<std::string> parts(n);
    std::string_view in(reinterpret_cast<const char*>(data), size);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 == n) {
            parts[i] = std::string(in);
            break;
        }
        const std::size_t cut = in.find(sep);
        parts[i] = std::string(in.substr(0, cut));
        if (cut == std::string_view::npos) break;
        in.remove_prefix(cut + 1);
    }
    return parts;
}

// A temporary directory for the process's inputs, removed when the process ends normally.
class ScratchRoot {
public:
    ScratchRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrum-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        m_path = tmpl;
        std::filesystem::create_directories(m_path / "etc");
    }
    ~ScratchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    // Writes `bytes` to REL under the root, replacing what was there; its full path.
    std::string write(const std::string& rel, std::string_view bytes) const {
        const std::string full = (m_path / rel).string();
        std::ofstream(full, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        return full;
    }

private:
    std::filesystem::path m_path;
};

inline const ScratchRoot& scratch() {
    static ScratchRoot root;
    return root;
}

// A fault the sanitizers cannot see (a broken promise of the code under test): stop here.
inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace fuzz
