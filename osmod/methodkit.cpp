#include "osmod/methodkit.h"

#include <algorithm>
#include <stdexcept>

#include "osmod/iaxxhmodif.h"

namespace kit {

iastring signatureText(std::string_view text) {
    // GCC explains a template's arguments after the signature: " [with T = …]".
    if (auto with = text.find(" [with "); with != std::string_view::npos) text = text.substr(0, with);
    return quillon::fromUtf8(std::string(text));
}

namespace {

const iastring* lookup(const args_t& args, const char16_t* name) {
    auto it = args.find(name);
    return it == args.end() ? nullptr : &it->second;
}

// The function that reads the argument names it in the report.
[[noreturn]] void bad(CModuleLogBook& book, const char16_t* name, const iastring* value, const char16_t* specific) {
    reportBadArgument(book, name, value ? *value : iastring(), book.getFunctionName(), specific);
}

}  // namespace

iastring read_str(CModuleLogBook&, const args_t& args, const char16_t* name) {
    const iastring* v = lookup(args, name);
    return v ? *v : iastring();
}

std::optional<iastring> read_opt(CModuleLogBook&, const args_t& args, const char16_t* name) {
    const iastring* v = lookup(args, name);
    return v ? std::optional<iastring>(*v) : std::nullopt;
}

long read_long(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    const iastring* v = lookup(args, name);
    if (!v) bad(book, name, v, u"numberRequired");
    try {
        return long(iastring_to_long(*v));
    } catch (const std::exception&) {
        bad(book, name, v, u"numberRequired");
    }
}

unsigned long read_ulong(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    const iastring* v = lookup(args, name);
    if (!v || !stringIsNumeral(*v) || v->size() > 19) bad(book, name, v, u"integerRequired");
    return std::stoul(quillon::toUtf8(*v));
}

iastringlist read_list(CModuleLogBook&, const args_t& args, const char16_t* name) {
    std::vector<std::pair<std::string, const iastring*>> found;
    const iastring prefix = name;
    for (auto it = args.lower_bound(prefix); it != args.end() && stringStartsWith(it->first, prefix); ++it)
        found.emplace_back(quillon::toUtf8(it->first), &it->second);
    // The map orders by UTF-16 code unit; the names' bytes decide.
    std::sort(found.begin(), found.end());
    iastringlist out;
    for (const auto& f : found) out.push_back(*f.second);
    return out;
}

bool takesSecret(const char* entryText) { return isSecretName(quillon::fromUtf8(entryText)); }

bool read_bool(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    const iastring* v = lookup(args, name);
    if (!v) bad(book, name, v, u"boolRequired");
    if (isTrueWord(*v) || v->empty()) return true;
    if (isFalseWord(*v)) return false;
    bad(book, name, v, u"boolRequired");
}

}  // namespace kit
