/*
 * Implements the module helpers: the trace scope that saves and restores a log book's context, the
 * environment switch test, the per-class message chain and bad-argument reporting. It also holds
 * the named-argument getters and the plan and table-argument readers. A getter looks up its key in
 * args and returns false when the key is absent. On a bad value it calls badArgument, which saves
 * the message text; reportBadArgument then logs two errors and throws EBadModuleArgumentType.
 */
#include "osmod/iaxxhmodif.h"

#include <cstdlib>

#include "host/textdiff.h"

// Mapping, kind and names are read before enter, so the destructor restores the context as it was
// outside the scope.
CTraceScope::CTraceScope(CModuleLogBook& book, const CLogName* file, const CLogName* signature, int line,
                         const char16_t* begin, const char16_t* end, bool section)
    : m_book(book), m_end(end), m_section(section), m_mapping(book.getTypeMapping()), m_kind(book.getMessageKind()),
      m_names(book.names()) {
    book.enter(*file, *signature);
    opened(begin, line);
}

CTraceScope::CTraceScope(CModuleLogBook& book, std::u16string_view file, std::u16string_view signature, int line,
                         const char16_t* begin, const char16_t* end, bool section)
    : m_book(book), m_end(end), m_section(section), m_mapping(book.getTypeMapping()), m_kind(book.getMessageKind()),
      m_names(book.names()) {
    book.setSourceFile(file);
    book.setFunctionName(signature);
    opened(begin, line);
}

void CTraceScope::opened(const char16_t* begin, int line) {
    // Pending parameters are moved aside for the scope, so messages logged inside start from an
    // empty list; the destructor sets them back.
    if (!m_book.getParameters().empty()) {
        m_params = m_book.getParameters();
        m_book.clearParameters();
    }
    if (m_section) m_book.openSection();
    if (begin && *begin && m_book.tracing()) m_book.trace(begin, line);
}

CTraceScope::~CTraceScope() {
    if (m_end && *m_end && m_book.tracing()) m_book.trace(m_end, 0);
    if (m_section) m_book.closeSection();
    m_book.setTypeMapping(m_mapping);
    m_book.setMessageKind(m_kind);
    // With nothing saved, parameters left unused inside the scope are dropped; otherwise the saved
    // ones replace whatever is pending.
    if (m_params.empty()) {
        if (!m_book.getParameters().empty()) m_book.clearParameters();
    } else {
        m_book.setParameters(m_params);
    }
    m_book.setNames(m_names);
}

bool isClassEnabled(const char* className, eSwitchFamily family) {
    const std::string prefix = family == eSwitchFamily::MODULE ? "MODULE_" : "CHECK_";
    // Example: with CHECK_DISABLE_ALL set, CIaOsNodes is enabled under CHECK only if
    // CHECK_ENABLE_CIaOsNodes exists. Without DISABLE_ALL, only CHECK_DISABLE_CIaOsNodes turns it
    // off.
    if (std::getenv((prefix + "DISABLE_ALL").c_str())) return std::getenv((prefix + "ENABLE_" + className).c_str()) != nullptr;
    return std::getenv((prefix + "DISABLE_" + className).c_str()) == nullptr;
}

CModuleMessages::CModuleMessages(const iastring& libName, const iastring& className) {
    IMessageLibFactory& f = CMoObjects::getMessageLibFactory();
    m_buffered = f.createMessageLib(u"Buffered", nullptr);
    // The timestamp library wraps the buffered one, and the log book writes through the timestamp
    // library.
    m_timestamp = f.createMessageLib(u"Timestamp", m_buffered);
    m_book = f.createLogBook(m_timestamp, libName, className);
}

void CModuleInterfaceHelperBase::badArgument(const iastring& key, const iastring& value, const iastring& context,
                                             const char16_t* specific) {
    // The text is kept before reportBadArgument throws, because rejectAs and readAs rethrow it as
    // their own exception.
    m_badArgumentText = CMoObjects::getSimpleMessageDictionary().getMessage(iastring(u"utlmod.") + specific, {key, value, context});
    reportBadArgument(helperLogBook(), key, value, context, specific);
}

void reportBadArgument(CModuleLogBook& book, const iastring& key, const iastring& value, const iastring& context,
                       const char16_t* specific) {
    book.addParameter(key);
    book.addParameter(value);
    book.addParameter(context);
    // The three parameters are snapshotted and set again so that the second message gets the same
    // key, value and context.
    iastringlist params = book.getParameters();
    book.message(u"utlmod.badArgumentType", KIND_ERROR, __LINE__);
    book.setParameters(params);
    book.message(iastring(u"utlmod.") + specific, KIND_ERROR, __LINE__);
    throw EBadModuleArgumentType();
}

namespace {
const iastring* lookup(const args_t& args, const iastring& key) {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &it->second;
}
bool unsignedText(const iastring& v) { return stringIsNumeral(v); }
unsigned long toULong(const iastring& v) {
    try {
        // Any stoul failure, such as a value beyond unsigned long's range, yields 0 rather than an
        // exception.
        return std::stoul(quillon::toUtf8(v));
    } catch (const std::exception&) {
        return 0;
    }
}
}  // namespace

bool CModuleInterfaceHelperBase::getOptionalStringArgument(const args_t& args, const iastring& key, iastring& out) {
    KTRACE_SECTION_HERE(helperLogBook());
    const iastring* v = lookup(args, key);
    // A missing key returns false and leaves out unchanged; every getter below behaves the same
    // way.
    if (!v) return false;
    out = *v;
    return true;
}

bool CModuleInterfaceHelperBase::getOptionalStringListArgument(const args_t& args, const iastring& key, iastringlist& out) {
    KTRACE_SECTION_HERE(helperLogBook());
    const iastring* v = lookup(args, key);
    if (!v) return false;
    out = stringSplit(*v, u" ");
    return true;
}

bool CModuleInterfaceHelperBase::getOptionalULongArgument(const args_t& args, const iastring& key, unsigned long& out,
                                                          const iastring& context) {
    KTRACE_SECTION_HERE(helperLogBook());
    const iastring* v = lookup(args, key);
    if (!v) return false;
    // A numeral longer than 19 characters is rejected, and because badArgument throws, out is
    // never written.
    if (!unsignedText(*v) || v->size() > 19) badArgument(key, *v, context, u"integerRequired");
    out = toULong(*v);
    return true;
}

bool CModuleInterfaceHelperBase::getOptionalULongListArgument(const args_t& args, const iastring& key,
                                                              std::vector<unsigned long>& out, const iastring& context) {
    KTRACE_SECTION_HERE(helperLogBook());
    const iastring* v = lookup(args, key);
    if (!v) return false;
    // Parts collect in a local list, so out changes only when every part passes. The report names
    // the whole value, e.g. "1 2 x", not the bad part.
    std::vector<unsigned long> list;
    for (const auto& part : stringSplit(*v, u" ")) {
        if (!unsignedText(part) || part.size() > 19) badArgument(key, *v, context, u"listOfIntegerRequired");
        list.push_back(toULong(part));
    }
    out = std::move(list);
    return true;
}

bool CModuleInterfaceHelperBase::getOptionalBoolArgument(const args_t& args, const iastring& key, bool& out,
                                                         const iastring& context) {
    KTRACE_SECTION_HERE(helperLogBook());
    const iastring* v = lookup(args, key);
    if (!v) return false;
    // A key given with an empty value counts as true.
    if (v->empty() || isTrueWord(*v)) out = true;
    else if (isFalseWord(*v)) out = false;
    else badArgument(key, *v, context, u"boolRequired");
    return true;
}

iastring planDiffs(const std::vector<CSyFileEdit>& edits, const iastringlist& secrets) {
    std::vector<std::string> clear;
    // Empty secrets are skipped: find with an empty string matches every line and would hide the
    // whole diff.
    for (const auto& s : secrets)
        if (!s.empty()) clear.push_back(quillon::toUtf8(s));
    auto hidden = [&clear](std::string_view line) {
        if (isSecretName(quillon::fromUtf8(line))) return true;
        for (const auto& s : clear)
            if (line.find(s) != std::string_view::npos) return true;
        return false;
    };
    std::string out;
    for (const auto& e : edits) out += quillon::unifiedDiff(e.before, e.after, e.path, hidden);
    // Only the final character of all the diffs together is removed, and nothing when there are no
    // edits.
    if (!out.empty()) out.pop_back();  // the plan's line ends it
    return quillon::fromUtf8(out);
}

iastring whereClauseArgument(const args_t& args) {
    auto it = args.find(u"field(WHERECLAUSE)");
    // The key match is exact and case-sensitive, unlike breakOnErrorArgument; an absent key gives
    // an empty string.
    return it == args.end() ? iastring() : stringTrim(it->second);
}

iastring breakOnErrorArgument(const args_t& args) {
    iastring value;
    for (const auto& [k, v] : args)  // the last match in map order wins
        if (stringEqualsNoCase(k, u"field(BREAKONERROR)")) value = v;
    // An absent key gives an empty string; e.g. " yes " becomes "YES".
    return stringToUpper(stringTrim(value));
}
