#include "syslib/process_accounts.h"

#include <crypt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "syslib/oserror.h"

namespace syslib {
namespace {

std::vector<std::string> splitFields(const std::string& line, char sep) {
    std::vector<std::string> out;
    std::string::size_type start = 0;
    for (;;) {
        auto pos = line.find(sep, start);
        out.push_back(line.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) return out;
        start = pos + 1;
    }
}

bool parseId(const std::string& text, unsigned long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    out = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && out <= 0xFFFFFFFEul;
}

// Calls `visit` for each line until it answers true. Lines of NIS compat ("+", "-")
// and comments are not entries.
void eachLine(const std::string& path, const std::function<bool(const std::string&)>& visit) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!f) throwOsError("open", path);
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n;
    bool done = false;
    while (!done && (n = getline(&buf, &cap, f.get())) >= 0) {
        std::string line(buf, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') continue;
        done = visit(line);
    }
    if (buf) {
        explicit_bzero(buf, cap);  // etc/shadow passes through this buffer
        std::free(buf);
    }
}

std::optional<CPasswdEntry> parsePasswd(const std::string& line) {
    auto f = splitFields(line, ':');
    unsigned long uid, gid;
    if (f.size() != 7 || !parseId(f[2], uid) || !parseId(f[3], gid)) return std::nullopt;
    return CPasswdEntry{f[0], f[1], static_cast<uid_t>(uid), static_cast<gid_t>(gid), f[4], f[5], f[6]};
}

std::optional<CPasswdEntry> findUser(const std::string& root, const std::function<bool(const CPasswdEntry&)>& match) {
    std::optional<CPasswdEntry> found;
    eachLine(underRoot(root, "etc/passwd"), [&](const std::string& line) {
        auto e = parsePasswd(line);
        if (e && match(*e)) found = std::move(e);
        return found.has_value();
    });
    return found;
}

template <class F>
void eachGroup(const std::string& root, F visit) {
    eachLine(underRoot(root, "etc/group"), [&](const std::string& line) {
        auto f = splitFields(line, ':');
        unsigned long gid;
        if (f.size() != 4 || !parseId(f[2], gid)) return false;
        CGroupEntry g{f[0], static_cast<gid_t>(gid), {}};
        if (!f[3].empty()) g.members = splitFields(f[3], ',');
        return visit(g);
    });
}

bool equalConstantTime(const char* a, const char* b, size_t n) {
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::string underRoot(const std::string& root, const std::string& relative) {
    std::string r = root.empty() ? "/" : root;
    if (r.back() != '/') r += '/';
    return r + relative;
}

std::optional<CPasswdEntry> findUserByName(const std::string& root, const std::string& name) {
    return findUser(root, [&](const CPasswdEntry& e) { return e.name == name; });
}

std::optional<CPasswdEntry> findUserById(const std::string& root, uid_t uid) {
    return findUser(root, [&](const CPasswdEntry& e) { return e.uid == uid; });
}

std::optional<CGroupEntry> findGroupByName(const std::string& root, const std::string& name) {
    std::optional<CGroupEntry> found;
    eachGroup(root, [&](CGroupEntry& g) {
        if (g.name == name) found = std::move(g);
        return found.has_value();
    });
    return found;
}

std::vector<gid_t> groupsOfUser(const std::string& root, const std::string& user, gid_t primary) {
    std::vector<gid_t> out{primary};
    eachGroup(root, [&](const CGroupEntry& g) {
        for (const auto& m : g.members) {
            if (m == user && g.gid != primary) {
                out.push_back(g.gid);
                break;
            }
        }
        return false;
    });
    return out;
}

bool passwordMatches(const std::string& root, const std::string& user, const std::string& password) {
    std::string hash;
    bool haveShadow = false;
    const std::string shadow = underRoot(root, "etc/shadow");
    if (access(shadow.c_str(), F_OK) == 0) {
        eachLine(shadow, [&](const std::string& line) {
            auto colon = line.find(':');
            if (colon == std::string::npos || line.compare(0, colon, user) != 0 || colon != user.size()) return false;
            auto end = line.find(':', colon + 1);
            hash = line.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
            haveShadow = true;
            return true;
        });
    }
    if (!haveShadow) {
        auto pw = findUserByName(root, user);
        if (!pw) throwNotFound("user " + user + " not found in " + underRoot(root, "etc/passwd"));
        if (pw->passwd != "x") hash = pw->passwd;
    }
    bool ok = false;
    // Empty: no password set; "!" and "*": locked; anything not a crypt hash cannot match.
    if (!hash.empty() && hash[0] != '!' && hash[0] != '*') {
        auto data = std::make_unique<crypt_data>();
        std::memset(data.get(), 0, sizeof *data);
        const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
        ok = out && out[0] != '*' && std::strlen(out) == hash.size() && equalConstantTime(out, hash.c_str(), hash.size());
        explicit_bzero(data.get(), sizeof *data);
    }
    explicit_bzero(hash.data(), hash.size());
    return ok;
}

std::string loginPath(const std::string& root, uid_t uid) {
    const char* key = uid == 0 ? "ENV_SUPATH" : "ENV_PATH";
    std::string path = uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                                : "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
    const std::string defs = underRoot(root, "etc/login.defs");
    if (access(defs.c_str(), R_OK) != 0) return path;
    eachLine(defs, [&](const std::string& line) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, std::strlen(key), key) != 0) return false;
        auto rest = start + std::strlen(key);
        if (rest >= line.size() || (line[rest] != ' ' && line[rest] != '\t')) return false;
        auto value = line.find_first_not_of(" \t", rest);
        if (value == std::string::npos) return false;
        std::string v = line.substr(value);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
        if (v.rfind("PATH=", 0) == 0) v.erase(0, 5);  // login.defs writes "ENV_PATH PATH=..."
        if (!v.empty()) path = v;
        return true;
    });
    return path;
}

}  // namespace syslib
