/*
 * Creates a throwaway system root and removes it again. The constructor makes a unique directory
 * with etc/ inside and passes each requested file through write(), which sets the content, then
 * the mode, then an optional access ACL. read() and entry() read files back for assertions, and
 * config() points the library at the root. The destructor deletes the whole tree.
 */
#include "support/system_root.h"

#include <stdlib.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

mode_t usualMode(const std::string& name) { return name == "shadow" || name == "gshadow" ? 0640 : 0644; }

}  // namespace

CSystemRoot::CSystemRoot(std::initializer_list<CEtcFile> files) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrum-root-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    std::filesystem::create_directories(at("etc"));
    for (const auto& f : files) write(f);
}

CSystemRoot::~CSystemRoot() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_path, ec);
}

void CSystemRoot::write(const CEtcFile& file) {
    const std::string path = etc(file.name);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << file.text;
        if (!out.flush()) throw std::runtime_error("cannot write " + path);
    }
    // chmod runs after writing, so the mode does not depend on the umask or on an earlier mode of
    // the file.
    if (::chmod(path.c_str(), file.mode.value_or(usualMode(file.name))) != 0) throw std::runtime_error("chmod " + path);
    if (file.acl.empty()) return;
    // Set with libacl itself, not with the library under test.
    acl_t acl = acl_from_text(file.acl.c_str());
    if (!acl) throw std::runtime_error("bad ACL text for " + path + ": " + file.acl);
    int rc = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    // The ACL is freed before rc is checked, so it is released on failure too.
    acl_free(acl);
    if (rc != 0) throw std::runtime_error("acl_set_file " + path);
}

std::string CSystemRoot::read(const std::string& name) const {
    std::ifstream in(etc(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string CSystemRoot::entry(const std::string& name, const std::string& key) const {
    std::istringstream in(read(name));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return line;
    return {};
}

// Only root and hostname are set; the other fields keep their defaults.
CSyslibConfig CSystemRoot::config(const std::string& hostname) const {
    CSyslibConfig c;
    c.root = m_path;
    c.hostname = hostname;
    return c;
}

}  // namespace testing_support
