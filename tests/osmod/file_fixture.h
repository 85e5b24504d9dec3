// The CIaOsFile tests' fixture: a fresh object (empty handle tables) for each test, files in
// the test's temporary directory, accounts in its temporary system root.
#pragma once

#include <stdexcept>

#include "nodes_fixture.h"

namespace file_test {

class FileTest : public nodes_test::NodesTest {
protected:
    void SetUp() override {
        NodesTest::SetUp();
        CClassRegistry::instance().find(u"CIaOsFile")->destroyInstance();
    }
    iastring f(const char16_t* method, const args_t& args = {}) { return call(u"CIaOsFile", method, args); }
    // A handle of the file object.
    iastring node(const std::string& rel) { return f(u"newNode", {{u"nodeName", p(rel)}}); }
    iastring path(const std::string& rel) { return f(u"getFSPath", {{u"path", p(rel)}}); }
    iastring on(const char16_t* method, const iastring& handle) { return f(method, {{u"index", handle}}); }
    // The text of the exception a call raises ("" when it raises none).
    template <class E>
    std::string raised(const char16_t* method, const args_t& args) {
        try {
            f(method, args);
        } catch (const E& e) {
            return e.what();
        }
        return "";
    }
};

inline std::string u8(const iastring& s) { return quillon::toUtf8(s); }
inline iastring u16(const std::string& s) { return quillon::fromUtf8(s); }

}  // namespace file_test
