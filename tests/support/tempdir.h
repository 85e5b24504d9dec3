// A temporary directory removed with everything below it when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

// Owns one unique directory under the system temp path; copying is deleted so that only one object
// removes it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrum-test-XXXXXX").string();
        // mkdtemp rewrites the template in place.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Removal errors are ignored, so the destructor never throws.
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    // dir / "x" gives the full path as a string.
    std::string operator/(const std::string& rel) const { return (m_path / rel).string(); }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::string& path, const std::string& content) {
    // Truncates an existing file; a failed write is silent.
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file gives "", because nothing is inserted from a stream that failed to open.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace testing_support
