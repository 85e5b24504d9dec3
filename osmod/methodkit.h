// The method kit: a class is declared by one list of its script methods, and from that one
// list come the binding's pure virtual operations, its wrappers, its sorted dispatch table
// and the trace texts. An entry of a method list is one of
//   X(name, TABLE, MODE)                    a table run in MODE: the table class's runTableMode
//   X(name, ARGS)                           name_impl(const args_t&): the arguments as they come
//   X(name, PARAMS, (kind, param) ...)      name_impl(typed parameters read by name)
//   X(name, ARGS_CHANGE) / X(name, PARAMS_CHANGE, ...)  the same for a method that changes the
//                                           system: a preview refuses it with EPreviewRefused
// Parameter kinds: str (missing: ""), opt (std::optional<iastring>), req (a text that must be
// given, such as an enumeration's), long, ulong, bool, handle (a position in a handle table;
// "-1" is a huge one) and list (the values of every argument whose name begins with the
// parameter's, in byte order of the names). A missing req, or a missing or malformed number,
// is a bad argument, reported like every argument getter's; a missing boolean is true. A
// method with a parameter whose name holds a secret (isSecretName) has its result traced as "*...".
#pragma once

#include <optional>
#include <string_view>

#include "host/iastring.h"
#include "host/msglib.h"

// ---- preprocessor iteration (C++20 __VA_OPT__) ----------------------------------------

#define KPP_PARENS ()
#define KPP_EXPAND(...) KPP_EXPAND3(KPP_EXPAND3(KPP_EXPAND3(KPP_EXPAND3(__VA_ARGS__))))
#define KPP_EXPAND3(...) KPP_EXPAND2(KPP_EXPAND2(KPP_EXPAND2(KPP_EXPAND2(__VA_ARGS__))))
#define KPP_EXPAND2(...) KPP_EXPAND1(KPP_EXPAND1(KPP_EXPAND1(KPP_EXPAND1(__VA_ARGS__))))
#define KPP_EXPAND1(...) __VA_ARGS__

// macro(a) for each argument, separated by commas.
#define KPP_FOR_EACH_COMMA(macro, ...) __VA_OPT__(KPP_EXPAND(KPP_FEC_HELPER(macro, __VA_ARGS__)))
#define KPP_FEC_HELPER(macro, a1, ...) macro(a1) __VA_OPT__(, KPP_FEC_AGAIN KPP_PARENS(macro, __VA_ARGS__))
#define KPP_FEC_AGAIN() KPP_FEC_HELPER

// ---- trace scopes -----------------------------------------------------------------------

namespace kit {

// The unit's name without its extension, as a UTF-16 literal made at compile time.
template <std::size_t N>
struct CSourceName {
    char16_t text[N]{};
    std::size_t size = 0;
    constexpr explicit CSourceName(const char (&s)[N]) {
        for (; size + 1 < N && s[size] != '.'; ++size) text[size] = char16_t(s[size]);
        text[size] = 0;
    }
};

// "iastring CIaOsNodes::doANode(node&)" from the compiler's function text, template
// arguments' explanations dropped.
iastring signatureText(std::string_view prettyFunction);

}  // namespace kit

#define KTRACE_SOURCE                                                          \
    ([]() -> std::u16string_view {                                             \
        static constexpr kit::CSourceName<sizeof(__FILE_NAME__)> n(__FILE_NAME__); \
        return {n.text, n.size};                                               \
    }())

// Traces the enclosing function, its names made once per call site and kept by the host: a
// book holds their addresses.
#define KTRACE_SCOPE_(book, section)                                                                       \
    static const CLogName& kTraceSignature_ = keptLogName(kit::signatureText(__PRETTY_FUNCTION__));      \
    static const CLogName& kTraceFile_ = keptLogName(KTRACE_SOURCE);                                        \
    CTraceScope kTraceScope_((book), &kTraceFile_, &kTraceSignature_, __LINE__, u"begin of function",        \
                             u"end of function", (section))
#define KTRACE(book) KTRACE_SCOPE_(book, false)
// The same, also opening a section of the log book (messages buffered to its end).
#define KTRACE_SECTION_HERE(book) KTRACE_SCOPE_(book, true)

// ---- parameter readers ------------------------------------------------------------------

namespace kit {

using param_str_t = const iastring&;
using param_opt_t = const std::optional<iastring>&;
using param_req_t = const iastring&;
using param_long_t = long long;
using param_ulong_t = unsigned long long;
using param_bool_t = bool;
using param_handle_t = std::size_t;
using param_list_t = const iastringlist&;

// Readers of the typed parameters; the object-model kit holds their one implementation.
iastring read_str(CModuleLogBook& book, const args_t& args, const char16_t* name);
std::optional<iastring> read_opt(CModuleLogBook& book, const args_t& args, const char16_t* name);
iastring read_req(CModuleLogBook& book, const args_t& args, const char16_t* name);
long long read_long(CModuleLogBook& book, const args_t& args, const char16_t* name);
unsigned long long read_ulong(CModuleLogBook& book, const args_t& args, const char16_t* name);
bool read_bool(CModuleLogBook& book, const args_t& args, const char16_t* name);
std::size_t read_handle(CModuleLogBook& book, const args_t& args, const char16_t* name);
iastringlist read_list(CModuleLogBook& book, const args_t& args, const char16_t* name);

// Whether a method list entry's parameters name a secret: its result is then traced masked.
bool takesSecret(const char* entryText);

// "(long index, str name)" for the trace text of a typed method.
#define KESTRUM_PARAM_TEXT_(kind, param) #kind " " #param
#define KESTRUM_PARAM_TEXT(p) KESTRUM_PARAM_TEXT_ p

}  // namespace kit

// ---- what a method list generates -------------------------------------------------------

#define KESTRUM_PARAM_DECL_(kind, param) kit::param_##kind##_t param
#define KESTRUM_PARAM_DECL(p) KESTRUM_PARAM_DECL_ p
#define KESTRUM_PARAM_READ_(kind, param) kit::read_##kind(this->logBook(), args, u## #param)
#define KESTRUM_PARAM_READ(p) KESTRUM_PARAM_READ_ p

// Pure virtual operations.
#define KESTRUM_PURE(name, form, ...) KESTRUM_PURE_##form(name __VA_OPT__(, ) __VA_ARGS__)
#define KESTRUM_PURE_TABLE(name, mode)
#define KESTRUM_PURE_ARGS(name) virtual iastring name##_impl(const args_t& args) = 0;
#define KESTRUM_PURE_PARAMS(name, ...) \
    virtual iastring name##_impl(KPP_FOR_EACH_COMMA(KESTRUM_PARAM_DECL, __VA_ARGS__)) = 0;
#define KESTRUM_PURE_ARGS_CHANGE(name) KESTRUM_PURE_ARGS(name)
#define KESTRUM_PURE_PARAMS_CHANGE(name, ...) KESTRUM_PURE_PARAMS(name __VA_OPT__(, ) __VA_ARGS__)

// Wrappers: the script entry points the dispatch table holds.
#define KESTRUM_WRAPPER(name, form, ...) KESTRUM_WRAPPER_##form(name __VA_OPT__(, ) __VA_ARGS__)
#define KESTRUM_WRAPPER_TABLE(name, mode)                                                   \
    iastring name(const args_t& args) {                                                    \
        static const iastring sig = iastring(kClassName) + u"::" u## #name u"()";           \
        return this->runTableMode(u## #mode, sig.c_str(), args);                           \
    }
#define KESTRUM_WRAPPER_ARGS(name)                                                                         \
    iastring name([[maybe_unused]] const args_t& args) {                                                 \
        static const iastring sig = u"iastring " + iastring(kClassName) + u"::" u## #name u"(args_t const& args)"; \
        CTraceScope scope(this->logBook(), kSourceFile, sig.c_str(), __LINE__, u"begin of function",         \
                          u"end of function", false);                                                      \
        return name##_impl(args);                                                                         \
    }
#define KESTRUM_WRAPPER_PARAMS(name, ...)                                                                  \
    iastring name([[maybe_unused]] const args_t& args) {                                                 \
        static const iastring sig = u"iastring " + iastring(kClassName) + u"::" u## #name +                  \
                                    quillon::fromUtf8("(" KESTRUM_JOIN_PARAM_TEXT(__VA_ARGS__) ")");         \
        CTraceScope scope(this->logBook(), kSourceFile, sig.c_str(), __LINE__, u"begin of function",         \
                          u"end of function", false);                                                      \
        return name##_impl(KPP_FOR_EACH_COMMA(KESTRUM_PARAM_READ, __VA_ARGS__));                          \
    }
#define KESTRUM_WRAPPER_ARGS_CHANGE(name)                           \
    iastring name(const args_t& args) {                             \
        refuseInPreview(u## #name);                                 \
        return name##_wrapped(args);                                \
    }                                                               \
    KESTRUM_RENAMED_WRAPPER_(name, ARGS)
#define KESTRUM_WRAPPER_PARAMS_CHANGE(name, ...)                    \
    iastring name(const args_t& args) {                             \
        refuseInPreview(u## #name);                                 \
        return name##_wrapped(args);                                \
    }                                                               \
    KESTRUM_RENAMED_WRAPPER_(name, PARAMS __VA_OPT__(, ) __VA_ARGS__)
// The plain wrapper under the name name_wrapped, its trace text still the method's.
#define KESTRUM_RENAMED_WRAPPER_(name, form, ...) KESTRUM_RENAMED_##form(name __VA_OPT__(, ) __VA_ARGS__)
#define KESTRUM_RENAMED_ARGS(name)                                                                         \
    iastring name##_wrapped(const args_t& args) {                                                         \
        static const iastring sig = u"iastring " + iastring(kClassName) + u"::" u## #name u"(args_t const& args)"; \
        CTraceScope scope(this->logBook(), kSourceFile, sig.c_str(), __LINE__, u"begin of function",         \
                          u"end of function", false);                                                      \
        return name##_impl(args);                                                                         \
    }
#define KESTRUM_RENAMED_PARAMS(name, ...)                                                                  \
    iastring name##_wrapped([[maybe_unused]] const args_t& args) {                                                         \
        static const iastring sig = u"iastring " + iastring(kClassName) + u"::" u## #name +                  \
                                    quillon::fromUtf8("(" KESTRUM_JOIN_PARAM_TEXT(__VA_ARGS__) ")");         \
        CTraceScope scope(this->logBook(), kSourceFile, sig.c_str(), __LINE__, u"begin of function",         \
                          u"end of function", false);                                                      \
        return name##_impl(KPP_FOR_EACH_COMMA(KESTRUM_PARAM_READ, __VA_ARGS__));                          \
    }
#define KESTRUM_JOIN_PARAM_TEXT(...) __VA_OPT__(KPP_EXPAND(KESTRUM_JPT_HELPER(__VA_ARGS__)))
#define KESTRUM_JPT_HELPER(a1, ...) KESTRUM_PARAM_TEXT(a1) __VA_OPT__(", " KESTRUM_JPT_AGAIN KPP_PARENS(__VA_ARGS__))
#define KESTRUM_JPT_AGAIN() KESTRUM_JPT_HELPER

// Dispatch entries.
#define KESTRUM_ENTRY(name, ...) {#name, &ThisConnect::name, kit::takesSecret(#__VA_ARGS__)},
