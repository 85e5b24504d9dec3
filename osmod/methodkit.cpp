/*
 * Out-of-line helpers for the method-list macros. They build a trace signature, read typed
 * parameters through the object-model getters, and tell whether a dispatch entry takes a secret.
 */
#include "osmod/methodkit.h"

#include <stdexcept>

#include "osmod/objectmodel.h"

namespace kit {

iastring signatureText(std::string_view text) {
    // GCC explains a template's arguments after the signature: " [with T = …]".
    if (auto with = text.find(" [with "); with != std::string_view::npos) text = text.substr(0, with);
    return quillon::fromUtf8(std::string(text));
}

iastring read_str(CModuleLogBook& book, const args_t& args, const char16_t* name) { return readString(book, args, name); }

// A missing parameter gives nullopt and leaves the book untouched.
std::optional<iastring> read_opt(CModuleLogBook&, const args_t& args, const char16_t* name) {
    const iastring* v = findParameter(args, name);
    return v ? std::optional<iastring>(*v) : std::nullopt;
}

iastring read_req(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    return readRequiredString(book, args, name);
}

long long read_long(CModuleLogBook& book, const args_t& args, const char16_t* name) { return readLong(book, args, name); }

unsigned long long read_ulong(CModuleLogBook& book, const args_t& args, const char16_t* name) {
    return readUnsigned(book, args, name);
}

bool read_bool(CModuleLogBook& book, const args_t& args, const char16_t* name) { return readBool(book, args, name); }

std::size_t read_handle(CModuleLogBook& book, const args_t& args, const char16_t* name) { return readHandle(book, args, name); }

iastringlist read_list(CModuleLogBook& book, const args_t& args, const char16_t* name) { return readPrefixed(book, args, name); }

// entryText is an entry's stringized parameter list; it is converted from UTF-8 before the check.
bool takesSecret(const char* entryText) { return isSecretName(quillon::fromUtf8(entryText)); }

}  // namespace kit
