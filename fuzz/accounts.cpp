// The account files under a system root: passwd NUL group NUL shadow NUL gshadow NUL
// login.defs, read through every look-up.
#include "fuzz/fuzz_support.h"
#include "host/exceptions.h"
#include "syslib/account_db.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& root = fuzz::scratch();
    const auto parts = fuzz::split(data, size, '\0', 5);
    const char* files[] = {"etc/passwd", "etc/group", "etc/shadow", "etc/gshadow", "etc/login.defs"};
    for (std::size_t i = 0; i < 5; ++i) root.write(files[i], parts[i]);
    try {
        syslib::acct::CAccountDb db(root.path().string());
        for (const auto& u : db.users()) {
            fuzz::require(db.userByName(u.name).has_value());
            db.userById(u.uid);
            db.passwordHash(u);
            db.shadowHash(u.name);
        }
        for (const auto& g : db.groups()) {
            fuzz::require(db.groupByName(g.name).has_value());
            db.groupById(g.gid);
        }
        db.loginDefsNumber("PASS_MIN_LEN");
        db.loginDefsSettings("ENCRYPT_METHOD");
        syslib::acct::parseId(parts[0]);
    } catch (const ESyException&) {
        // a file the service refuses, with its reason
    }
    return 0;
}
