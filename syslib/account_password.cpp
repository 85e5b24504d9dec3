/*
 * Checks passwords against crypt(3) hashes and makes new ones through libcrypt's reentrant calls.
 * Each call gets its own heap work area, and CCryptArea wipes that area when the call ends.
 * CSecret clears held secret text through wipe.
 */
#include "syslib/account_password.h"

#include <crypt.h>
#include <string.h>

#include <memory>

#include "syslib/etcfile.h"
#include "syslib/oserror.h"

namespace syslib::acct {

namespace {

// crypt_data is large (about 32 KiB): on the heap, zeroed, and wiped after use.
struct CCryptArea {
    std::unique_ptr<crypt_data> data = std::make_unique<crypt_data>();
    ~CCryptArea() { explicit_bzero(data.get(), sizeof *data); }
};

}  // namespace

CSecret::~CSecret() {
    wipe(text);
}

bool isUsableHash(std::string_view hash) {
    return !hash.empty() && hash[0] != '!' && hash[0] != '*';
}

bool passwordMatchesHash(const std::string& password, const std::string& hash) {
    if (!isUsableHash(hash)) return false;
    CCryptArea area;
    const char* out = crypt_rn(password.c_str(), hash.c_str(), area.data.get(), sizeof *area.data);
    // "*..." is crypt's failure answer: an unknown method or a malformed salt.
    if (!out || out[0] == '*') return false;
    size_t n = strlen(out);
    // A length mismatch sets diff up front, so a hash that is only a prefix of the other still
    // fails: "abc" against "abcd".
    unsigned diff = n != hash.size();
    for (size_t i = 0; i < n && i < hash.size(); ++i) diff |= static_cast<unsigned char>(out[i] ^ hash[i]);
    return diff == 0;
}

std::string hashPassword(const std::string& password, const std::string& user) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // With no prefix and a zero count, libcrypt picks its preferred method and cost and draws its
    // own random bytes.
    if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt)) throwOsError("crypt_gensalt", user);
    CCryptArea area;
    const char* out = crypt_rn(password.c_str(), salt, area.data.get(), sizeof *area.data);
    if (!out || out[0] == '*') {
        // errno is saved before building the error; EINVAL stands in when crypt failed without
        // setting it.
        int err = errno;
        throwOsError("crypt", user, err ? err : EINVAL);
    }
    // The result is copied into a string before the work area is wiped.
    return out;
}

}  // namespace syslib::acct
