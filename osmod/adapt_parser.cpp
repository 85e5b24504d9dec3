/*
 * Builds an adaption's line patterns from a row map's PATTERN… and SPLIT… fields, then answers
 * lookups on them. The constructor splits the definitions into up to three parts each (parse
 * pattern, equivalence relation, generation pattern), falls back to a built-in :Line: pattern when
 * there are none, and logs the placeholders and patterns it got. matchLine tries the patterns in
 * order, on text or on UTF-8 bytes, and patternOf resolves a row's Pattern value, remembering its
 * last find in m_last.
 */
#include "osmod/adapt_parser.h"

#include <algorithm>

using adapt::quoted;

namespace {

// A missing key reads as "", so a switch that is absent is off and a text field is empty.
iastring field(const args_t& map, const char16_t* key) {
    auto it = map.find(key);
    return it == map.end() ? iastring() : it->second;
}

// Keeps the order of first use and drops repeats; the search is linear for each name.
void addNew(iastringlist& names, const iastringlist& more) {
    for (const auto& n : more)
        if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
}

}  // namespace

CAdaptionParser::CAdaptionParser(CModuleLogBook& book, const args_t& map)
    : m_book(book),
      m_caseInsensitive(field(map, u"PATTERNCASEINSENSITIVE") == u"YES"),
      m_splitCaseInsensitive(field(map, u"SPLITCASEINSENSITIVE") == u"YES"),
      m_splitBegin(adapt::eolToNewline(field(map, u"SPLITBEGIN"))),
      m_splitEnd(adapt::eolToNewline(field(map, u"SPLITEND"))),
      m_splitEscape(field(map, u"SPLITESCAPE")) {
    KTRACE(book);
    const iastringlist definitions =
        stringSplit(adapt::eolToNewline(field(map, u"PATTERNDEFINITIONS")), field(map, u"PATTERNDEFINITIONSSEPARATOR"));
    const iastring partSeparator = field(map, u"PATTERNSEPARATOR");
    iastringlist relations;
    // Only when no definition is given: whole lines bind :Line:, which is also the relation, and
    // the generation writes :LineNew:.
    if (definitions.empty()) {
        m_patterns.push_back({CIaPattern(u"%BOL%:Line:\n", CIaPattern::LINES), {adapt::kLine},
                              CIaPattern(u"%BOL%:LineNew:\n", CIaPattern::LINES), true});
        relations.push_back(adapt::kLine);
    }
    for (const auto& definition : definitions) {
        const iastringlist parts = stringSplit(definition, partSeparator);
        // A definition with no parts or more than three is logged and skipped, and the constructor
        // goes on with the next.
        if (parts.size() > 3 || parts.empty()) {
            book.log(u"Adaptionpattern " + quoted(definition) + (parts.empty() ? u" has no parse pattern." : u" has more than 3 parts."),
                     __LINE__);
            continue;
        }
        // With one part, "A" gives relation :Line: and generation "A"; with two, "A;B" gives
        // relation "B" and generation "A".
        const iastring relation = parts.size() >= 2 ? parts[1] : adapt::kLine;
        try {
            m_patterns.push_back({CIaPattern(parts[0], CIaPattern::LINES), stringSplit(relation, u" "),
                                  CIaPattern(parts.size() == 3 ? parts[2] : parts[0], CIaPattern::LINES)});
        } catch (const EIaPatternSyntax& e) {
            book.log(u"Adaptionpattern " + quoted(definition) + u" cannot be used: " + e.getText(), __LINE__);
            throw EIaOsAdaptions();
        }
        // Pushed only for a definition that became a pattern, so relations[i] stays paired with
        // m_patterns[i] in the log below.
        relations.push_back(relation);
    }
    for (const auto& p : m_patterns) {
        addNew(m_placeholders, p.parse.placeholders());
        addNew(m_placeholders, p.generation.placeholders());
    }
    iastring names = u"Adaptionparser got the placeholders";
    for (const auto& n : m_placeholders) names += u" " + n;
    book.log(names, __LINE__);
    for (std::size_t i = 0; i < m_patterns.size(); ++i)
        book.log(u"Adaptionparser got the parse pattern: " + quoted(m_patterns[i].parse.text()) +
                     u" the equivalence relation: " + quoted(relations[i]) + u" and the generation pattern: " +
                     quoted(m_patterns[i].generation.text()),
                 __LINE__);
}

void CAdaptionParser::prepare(CIaIntellyScanner& scanner) const {
    scanner.addTokenSet(getIaTokenSet_Quoted(m_splitBegin, m_splitEnd, m_splitEscape, CIaTokenSetIDs::csTOKEN,
                                             m_splitCaseInsensitive));
}

CAdaptionPattern* CAdaptionParser::matchLine(const iastring& line) {
    for (auto& p : m_patterns)
        if (p.parse.match(line, m_caseInsensitive)) return &p;
    return nullptr;
}

CAdaptionPattern* CAdaptionParser::matchLine(std::string_view line) {
    for (auto& p : m_patterns)
        if (p.parse.matchBytes(line, m_caseInsensitive)) return &p;
    return nullptr;
}

CAdaptionPattern& CAdaptionParser::patternOf(const iastring& value) {
    if (m_last && value == m_last->parse.text()) return *m_last;
    // Only a value holding '%' pays for the substitution; "a%EOL%b" is compared as "a", newline,
    // "b".
    const iastring text = value.find(u'%') == iastring::npos ? value : adapt::eolToNewline(value);
    // This return leaves m_last unchanged. When every definition was skipped, an empty value falls
    // through to the failure below.
    if (text.empty() && !m_patterns.empty()) {
        m_book.log(u"No pattern given. Take first pattern of Adaptionparser: " + m_patterns.front().parse.text(), __LINE__);
        return m_patterns.front();
    }
    for (auto& p : m_patterns)
        if (p.parse.text() == text) return *(m_last = &p);
    m_book.log(u"Adaptionparser does not have a pattern: " + value, __LINE__);
    throw EIaOsAdaptions();
}
