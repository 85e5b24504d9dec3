// A temporary system root for the library's services: etc files with the content, mode
// and ACL a test asks for, removed with everything below it when the root goes. Tests
// never read or edit the machine's own /etc through the library.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "host/syslib.h"

namespace testing_support {

// One file below etc/.
struct CEtcFile {
    std::string name;  // "passwd", "login.defs" …
    std::string text;
    // Absent: the usual mode of such a file (0640 for shadow and gshadow, else 0644).
    std::optional<mode_t> mode = std::nullopt;
    // Not empty: the access ACL in setfacl's text form, "u::rw-,u:1501:r--,g::r--,m::r--,o::---".
    std::string acl = {};
};

class CSystemRoot {
public:
    explicit CSystemRoot(std::initializer_list<CEtcFile> files = {});
    ~CSystemRoot();
    CSystemRoot(const CSystemRoot&) = delete;
    CSystemRoot& operator=(const CSystemRoot&) = delete;

    const std::string& path() const { return m_path; }
    std::string at(const std::string& relative) const { return m_path + "/" + relative; }
    std::string etc(const std::string& name) const { return at("etc/" + name); }

    // Writes etc/NAME afresh, with its mode and ACL.
    void write(const CEtcFile& file);
    // etc/NAME as it is now; "" when it is missing.
    std::string read(const std::string& name) const;
    // The first line of etc/NAME that starts with "KEY:"; "" when there is none.
    std::string entry(const std::string& name, const std::string& key) const;

    // The library's configuration for this root.
    CSyslibConfig config(const std::string& hostname = {}) const;

private:
    std::string m_path;
};

}  // namespace testing_support
