#include "syslib/etcaccounts.h"

#include <fstream>

namespace syslib::fs {
namespace {

// Calls `f(name, id)` for each well-formed line of root/etc/<file>; stops when f says so.
template <class F>
void eachEntry(const std::string& root, const char* file, F f) {
    std::string path = (root.empty() || root == "/" ? std::string("/etc/") : root + "/etc/") + file;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
        auto c1 = line.find(':');
        if (c1 == std::string::npos || c1 == 0) continue;
        auto c2 = line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        auto c3 = line.find(':', c2 + 1);
        std::string id = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
        if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 10) continue;
        if (f(line.substr(0, c1), std::stoul(id))) return;
    }
}

bool numeric(const std::string& s, unsigned long& v) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoul(s);
    return v < 0xffffffffUL;
}

template <class Id>
bool lookupId(const std::string& root, const char* file, const std::string& name, Id& out) {
    bool found = false;
    eachEntry(root, file, [&](const std::string& n, unsigned long id) {
        if (n != name) return false;
        out = Id(id);
        return found = true;
    });
    unsigned long v = 0;
    if (!found && numeric(name, v)) {
        out = Id(v);
        found = true;
    }
    return found;
}

std::string nameOf(const std::string& root, const char* file, unsigned long id) {
    std::string out;
    eachEntry(root, file, [&](const std::string& n, unsigned long i) {
        if (i != id) return false;
        out = n;
        return true;
    });
    return out.empty() ? std::to_string(id) : out;
}

}  // namespace

bool lookupUserId(const std::string& root, const std::string& name, uid_t& uid) { return lookupId(root, "passwd", name, uid); }
bool lookupGroupId(const std::string& root, const std::string& name, gid_t& gid) { return lookupId(root, "group", name, gid); }
std::string userNameOf(const std::string& root, uid_t uid) { return nameOf(root, "passwd", uid); }
std::string groupNameOf(const std::string& root, gid_t gid) { return nameOf(root, "group", gid); }

}  // namespace syslib::fs
