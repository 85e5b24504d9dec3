// Password hashes (crypt(3)), for the account service and for running programs as a user.
#pragma once

#include <string>
#include <string_view>

namespace syslib::acct {

// Clears a secret's bytes when it goes out of scope.
struct CSecret {
    std::string text;
    explicit CSecret(std::string t) : text(std::move(t)) {}
    ~CSecret();
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;
};

// A hash someone can log in with: not empty, not locked ("!..."), not disabled ("*").
bool isUsableHash(std::string_view hash);

// Whether crypt(3) of PASSWORD under HASH's method and salt gives HASH. A hash that is
// not usable matches no password. Every byte is compared, so the time taken says nothing
// about how much matched; crypt's work area is wiped.
bool passwordMatchesHash(const std::string& password, const std::string& hash);

// A new hash of PASSWORD: libcrypt's preferred method, a fresh salt. USER names the
// account in errors.
std::string hashPassword(const std::string& password, const std::string& user);

}  // namespace syslib::acct
