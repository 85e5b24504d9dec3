#include "tools/quillon/modulehost.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "host/exceptions.h"
#include "host/moobjects.h"

namespace quillon {

namespace {
void* g_module = nullptr;

// The report is one line: a line break and the indentation after it become one blank, so
// a failure text that carries a table dump stays readable on that line.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inBreak = false;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            inBreak = true;
        } else if (inBreak && (c == ' ' || c == '\t')) {
            // the indentation of the next line
        } else {
            if (inBreak) {
                while (!out.empty() && out.back() == ' ') out.pop_back();
                if (!out.empty()) out += ' ';
                inBreak = false;
            }
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}
// A report a reader can take in: long texts (a table of many rows) are cut, at a
// character's boundary, and marked.
std::string readable(std::string text) {
    constexpr std::size_t kLimit = 1000;
    if (text.size() <= kLimit) return text;
    std::size_t n = kLimit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
    return text + " \u2026";
}
}  // namespace

std::string reportedName(const std::string& name) {
    // A class or method name as typed: a line break or a screenful must not break the report.
    constexpr std::size_t kLimit = 200;
    std::size_t n = std::min(name.size(), kLimit);
    while (n < name.size() && n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    std::string out;
    for (unsigned char c : name.substr(0, n)) {
        if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return n < name.size() ? out + " \u2026" : out;
}

CModuleHost::~CModuleHost() { unload(); }

bool CModuleHost::load(const std::string& path, std::string& error) {
    dlerror();
    g_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_module) {
        const char* e = dlerror();
        error = e ? e : ("cannot load " + path);
        return false;
    }
    return true;
}

void CModuleHost::unload() {
    if (!g_module) return;
    CMoObjects::shutdown();
    dlclose(g_module);
    g_module = nullptr;
}

IModBase* CModuleHost::object(const iastring& className) {
    IRegableClassFactory* f = CClassRegistry::instance().find(className);
    return f ? f->createInstance() : nullptr;
}

std::string currentExceptionClass() {
    std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return "unknown exception";
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(t->name());
}

std::string describeCurrentException() {
    std::string cls = currentExceptionClass();
    std::string text;
    try {
        throw;
    } catch (const EQuillonException& e) {
        // The newer classes' exceptions mostly keep the framework's default text, which
        // says nothing: then the failure message says why, as for the table classes.
        if (e.getText() != EQuillonException().getText()) text = toUtf8(e.getText());
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
    }
    if (text.empty()) {
        // The table classes' exceptions carry nothing: the failure message logged last says why.
        text = toUtf8(CMoObjects::lastErrorMessage());
        if (text.empty()) text = "the step failed";
    }
    return cls + ": " + readable(oneLine(text));
}

}  // namespace quillon
