// The adaption parser of one tOS_ADAPTIONS row: its line patterns, the placeholders they
// use and the token set that cuts a file into lines.
#pragma once

#include <vector>

#include "host/pattern.h"
#include "host/scanner.h"
#include "osmod/iaxxhmodif.h"

// One element of PatternDefinitions: how a line is recognised, which placeholders make two
// rows the same line, how a row becomes a line again.
struct CAdaptionPattern {
    CIaPattern parse;
    iastringlist equivalence;
    CIaPattern generation;
    bool builtIn = false;  // the pattern used when PatternDefinitions is empty
};

class CAdaptionParser {
public:
    // From the row map's PATTERN… and SPLIT… fields. A definition of more than three parts
    // is logged and left out; one that does not parse is logged and fails the row.
    CAdaptionParser(CModuleLogBook& book, const args_t& map);
    CAdaptionParser(const CAdaptionParser&) = delete;
    CAdaptionParser& operator=(const CAdaptionParser&) = delete;

    std::vector<CAdaptionPattern>& patterns() { return m_patterns; }
    // Every placeholder of a parse or generation pattern, in order of first use.
    const iastringlist& placeholders() const { return m_placeholders; }
    bool caseInsensitive() const { return m_caseInsensitive; }

    // The scanner that cuts a file into the tokens the patterns are tried on.
    void prepare(CIaIntellyScanner& scanner) const;
    // The first pattern whose parse pattern matches the whole line, its pieces bound; null
    // when none does.
    CAdaptionPattern* matchLine(const iastring& line);
    // The same on the line's UTF-8 bytes, the pieces bound as bytes (bytePieces).
    CAdaptionPattern* matchLine(std::string_view line);
    // The pattern a row's "Pattern" value names ("%EOL%" read as the newline); an empty value
    // takes the first. A value that names none is logged and fails the row.
    CAdaptionPattern& patternOf(const iastring& value);

private:
    CModuleLogBook& m_book;
    std::vector<CAdaptionPattern> m_patterns;
    iastringlist m_placeholders;
    bool m_caseInsensitive;
    bool m_splitCaseInsensitive;
    iastring m_splitBegin, m_splitEnd, m_splitEscape;
    CAdaptionPattern* m_last = nullptr;  // rows mostly name the pattern the row before named
};

// The fixed words of the class.
namespace adapt {
inline const iastring kPattern = u"Pattern";
inline const iastring kLine = u":Line:";
inline const iastring kLineNew = u":LineNew:";
inline const iastring kId = u":Id:";
inline const iastring kValue = u":Value:";
// A table cell that is left out: a REPLACE keeps the line's own value there.
inline const iastring kNotNeeded = u"value(NOT_NEEDED)";
// "%EOL%" in pattern texts and Pattern values stands for the newline.
inline iastring eolToNewline(const iastring& text) { return stringSubstituteAll(text, u"%EOL%", u"\n"); }
inline iastring newlineToEol(const iastring& text) { return stringSubstituteAll(text, u"\n", u"%EOL%"); }
inline iastring quoted(const iastring& text) { return u"\"" + text + u"\""; }
// A line as the log and previews show it: one that names a password as "*...".
inline iastring shown(const iastring& line) { return isSecretName(line) ? iastring(u"*...") : line; }
inline std::string_view shown(std::string_view line) { return isSecretName(line) ? std::string_view("*...") : line; }
// The fields of a row whose line names a password (in a value or a placeholder's name) are
// all shown as "*...", except the Pattern.
inline bool secretRow(const args_t& fields) {
    for (const auto& [k, v] : fields)
        if (k != kPattern && !v.empty() && (isSecretName(k) || isSecretName(v))) return true;
    return false;
}
inline iastring shownField(bool secret, const iastring& name, const iastring& value) {
    if (name == kPattern) return newlineToEol(value);
    return secret ? iastring(u"*...") : value;
}
}  // namespace adapt
