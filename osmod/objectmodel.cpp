/*
 * Implements the non-template helpers that objectmodel.h declares: record, list and number texts,
 * the throwers for dead or wrong-kind handles, the named-parameter readers and the system-error
 * report. Every reader looks its name up through findParameter. A missing or malformed value goes
 * to badParameter, which does not return. readUnsigned and readHandle both build on readLong, so
 * they share its missing-argument and non-number reports. systemErrorText supplies the text that
 * logSystemError passes as the fourth message parameter.
 */
#include "osmod/objectmodel.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "host/errtext.h"
#include "host/sy/filesystem.h"

#include "osmod/iaxxhmodif.h"

// Takes the entries by value, so sorting leaves the caller's list untouched. The stable sort keeps
// duplicate keys in their given order. Keys are written unquoted, and a comma follows every entry.
// For example, {b,"2"},{a,"1"} gives [{a:"1",b:"2",}][0].
iastring recordString(CRecordEntries entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    iastring out = u"[{";
    for (const auto& [key, value] : entries) out += key + u':' + to_jsstring(value) + u',';
    return out + u"}][0]";
}

// An empty list gives "[]"; otherwise every element is followed by a comma.
iastring listString(const iastringlist& elements) {
    iastring out = u"[";
    for (const auto& e : elements) out += to_jsstring(e) + u',';
    return out + u']';
}

// Uses the stream's default general format. With 6 digits, 1536.5 prints as "1536.5" and 1500000
// prints as "1.5e+06".
iastring doubleText(double value, int significantDigits) {
    std::ostringstream out;
    out.precision(significantDigits);
    out << value;
    return quillon::fromUtf8(out.str());
}

iastring objectProgram(IIaPIterGeneric<std::pair<iastring, iastring>>& pairs) {
    iastring text = u"function buildObject() {\n  var retval={};\n";
    // Restarts the iterator with first(), so an iterator that has already been walked still yields
    // every pair.
    for (pairs.first(); !pairs.isDone(); pairs.next()) {
        const auto [name, value] = pairs.get();
        text += u"  retval[" + to_jsstring(name) + u"] = " + to_jsstring(value) + u";\n";
    }
    return text + u"  return retval;\n}\nbuildObject();\n";
}

void throwDeadHandle(const char* kind, std::size_t handle) {
    throw std::invalid_argument(std::string(kind) + " handle " + std::to_string(handle) + " is no longer valid");
}

void throwWrongKind(const char* kind, std::size_t handle, const char* wanted) {
    throw std::invalid_argument(std::string(kind) + " handle " + std::to_string(handle) + " is not a " + wanted);
}

namespace {
// The parameters are set before the message, which takes them as [typeName, text]. The throw then
// ends the caller's conversion.
[[noreturn]] void conversionFailed(CModuleLogBook& book, const char16_t* id, const char16_t* typeName, const iastring& text) {
    book.setParameters({typeName, text});
    book.message(id, KIND_ERROR, __LINE__);
    throw std::runtime_error("conversion error");
}
}  // namespace

void conversionFromStringFailed(CModuleLogBook& book, const char16_t* typeName, const iastring& text) {
    conversionFailed(book, u"modlib.conversionFromStringFailed", typeName, text);
}

void conversionToStringFailed(CModuleLogBook& book, const char16_t* typeName, long long value) {
    conversionFailed(book, u"modlib.conversionToStringFailed", typeName, long_to_iastring(value));
}

void badParameter(CModuleLogBook& book, const iastring& name, const iastring& value, const char16_t* specific) {
    reportBadArgument(book, name, value, book.getFunctionName(), specific);
}

const iastring* findParameter(const args_t& args, const char16_t* name) {
    auto it = args.find(name);
    return it == args.end() ? nullptr : &it->second;
}

iastring readString(CModuleLogBook&, const args_t& args, const char16_t* name, const char16_t* fallback) {
    const iastring* v = findParameter(args, name);
    return v ? *v : iastring(fallback);
}

iastring readRequiredString(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    const iastring* v = findParameter(args, name);
    // badParameter does not return, so the dereference below is never reached with a null pointer.
    if (!v) badParameter(book, name, iastring(), u"argumentRequired");
    return *v;
}

long long readLong(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    const iastring* v = findParameter(args, name);
    if (!v) badParameter(book, name, iastring(), u"argumentRequired");
    try {
        return iastring_to_long(*v);
    } catch (const std::invalid_argument&) {
        // Only a non-number is reported here; any other exception from iastring_to_long passes out
        // unchanged.
        badParameter(book, name, *v, u"numberRequired");
    }
}

unsigned long long readUnsigned(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    long long n = readLong(book, args, name);
    // readLong has already found the name, so args.at cannot miss here. A negative value such as
    // "-5" is reported as integerRequired.
    if (n < 0) badParameter(book, name, args.at(name), u"integerRequired");
    return static_cast<unsigned long long>(n);
}

iastringlist readPrefixed(CModuleLogBook&, const args_t& args, const char16_t* prefix) {
    std::vector<std::pair<std::string, const iastring*>> found;
    const iastring start = prefix;
    // Starts at the first name not less than the prefix; in the map's order all names that share
    // the prefix follow on together, so the loop stops at the first one that does not begin with
    // it.
    for (auto it = args.lower_bound(start); it != args.end() && stringStartsWith(it->first, start); ++it)
        found.emplace_back(quillon::toUtf8(it->first), &it->second);
    // The map orders by UTF-16 code unit; the names' bytes decide.
    std::sort(found.begin(), found.end());
    iastringlist out;
    for (const auto& f : found) out.push_back(*f.second);
    return out;
}

std::size_t readHandle(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    // A negative number wraps to a very large position, which the table lookup then reports as out
    // of range.
    return static_cast<std::size_t>(readLong(book, args, name));
}

bool readBool(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    const iastring* v = findParameter(args, name);
    // A missing argument reads as true without any report.
    if (!v) return true;
    try {
        return iastring_to_bool(*v);
    } catch (const std::invalid_argument&) {
        badParameter(book, name, *v, u"boolRequired");
    }
}

iastring systemErrorText(int code) {
    if (code == SY_ERROR_RESOURCE_TYPE_NOT_FOUND) return u"The specified resource type cannot be found in the image file.";
    // Codes of zero or below get no errno text. Both empty text and text beginning "Unknown error"
    // fall back to the helpmsg hint; for example, -1 gives "Unknown, try 'net helpmsg -1'".
    const std::string text = code > 0 ? quillon::errnoText(code) : std::string();
    if (text.empty() || text.rfind("Unknown error", 0) == 0) return u"Unknown, try 'net helpmsg " + long_to_iastring(code) + u"'";
    return quillon::fromUtf8(text);
}

void logSystemError(CModuleLogBook& book, int kind, const iastring& function, long site, int code,
                    const iastring& argument) {
    // Parameters go in the order the message expects: function, call site, code, its text,
    // argument.
    book.setParameters({function, long_to_iastring(site), long_to_iastring(code), systemErrorText(code), argument});
    book.message(u"syslib.NT.generic", kind, __LINE__);
}
