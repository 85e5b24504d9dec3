#include "host/pattern.h"

#include <algorithm>

namespace {

using Op = CIaPattern::Op;

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool isNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

bool startsAt(const iastring& text, std::size_t i, const char16_t* word) {
    for (std::size_t k = 0; word[k]; ++k)
        if (i + k >= text.size() || text[i + k] != word[k]) return false;
    return true;
}

// Builds the element list and the ops in one pass; literal characters join into runs.
class CCompiler {
public:
    CCompiler(std::vector<CIaToken>& elements, std::vector<Op>& ops) : m_elements(elements), m_ops(ops) {}

    void literal(char16_t c) {
        if (m_elements.empty() || !m_openRun) {
            m_elements.emplace_back(CIaTokenSetIDs::csTOKEN, iastring());
            m_openRun = true;
        }
        m_elements.back() = CIaToken(CIaTokenSetIDs::csTOKEN, m_elements.back().value() + c);
        m_ops.push_back({Op::LITERAL, c, int(m_elements.size() - 1)});
    }
    void element(int id, iastring text, Op::Kind kind) {
        m_openRun = false;
        m_elements.emplace_back(id, std::move(text));
        m_ops.push_back({kind, 0, int(m_elements.size() - 1)});
    }

private:
    std::vector<CIaToken>& m_elements;
    std::vector<Op>& m_ops;
    bool m_openRun = false;
};

void compileWildcards(const iastring& p, CCompiler& out, const std::vector<Op>& ops) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        char16_t c = p[i];
        if (c == u'\\' && i + 1 < p.size()) out.literal(p[++i]);
        else if (c == u'*') {
            if (ops.empty() || ops.back().kind != Op::ANY) out.element(CIaTokenSetIDs::csPLACEHOLDER, u"*", Op::ANY);
        } else if (c == u'?') out.element(CIaTokenSetIDs::csPLACEHOLDER, u"?", Op::ONE);
        else if (c == u'#') out.element(CIaTokenSetIDs::csPLACEHOLDER, u"#", Op::DIGIT);
        else out.literal(c);
    }
}

void compileLines(const iastring& p, CCompiler& out) {
    for (std::size_t i = 0; i < p.size();) {
        char16_t c = p[i];
        if (c == u'\\' && i + 1 < p.size()) {
            out.literal(p[i + 1]);
            i += 2;
        } else if (startsAt(p, i, u"%BOL%")) {
            out.element(CIaTokenSetIDs::csFILECONTROLCONSTANT, u"%BOL%", Op::BOL);
            i += 5;
        } else if (c == u'\n' || startsAt(p, i, u"%EOL%")) {
            out.element(CIaTokenSetIDs::csFILECONTROLCONSTANT, u"\n", Op::EOL);
            i += c == u'\n' ? 1 : 5;
        } else if (c == u':' && i + 1 < p.size() && isNameChar(p[i + 1])) {
            std::size_t j = i + 1;
            while (j < p.size() && isNameChar(p[j])) ++j;
            if (j == p.size() || p[j] != u':')
                throw EIaPatternSyntax(u"unclosed placeholder " + p.substr(i, j - i) + u" at position " +
                                       quillon::fromUtf8(std::to_string(i + 1)) + u" of the pattern \"" + p +
                                       u"\" (write \\: for a literal colon)");
            out.element(CIaTokenSetIDs::csPLACEHOLDER, p.substr(i, j + 1 - i), Op::ANY);
            i = j + 1;
        } else {
            out.literal(c);
            ++i;
        }
    }
}

bool matchesOne(const Op& op, char16_t c, bool ci) {
    switch (op.kind) {
        case Op::ONE: return true;
        case Op::DIGIT: return c >= u'0' && c <= u'9';
        case Op::LITERAL: return ci ? fold(op.c) == fold(c) : op.c == c;
        default: return false;
    }
}

}  // namespace

CIaPattern::CIaPattern(iastring pattern, eSyntax syntax) : m_pattern(std::move(pattern)) {
    CCompiler out(m_elements, m_ops);
    if (syntax == LINES) compileLines(m_pattern, out);
    else compileWildcards(m_pattern, out, m_ops);
}

iastringlist CIaPattern::placeholders() const {
    iastringlist out;
    for (const auto& e : m_elements)
        if (e.tokenSetID() == CIaTokenSetIDs::csPLACEHOLDER && std::find(out.begin(), out.end(), e.value()) == out.end())
            out.push_back(e.value());
    return out;
}

bool CIaPattern::match(const iastring& value, bool ci) const { return run(value, ci, false); }

bool CIaPattern::match(const iastring& value, bool ci) { return run(value, ci, true); }

// Greedy matcher with one backtrack point: the last placeholder seen takes one character
// more whenever the rest fails. Earlier placeholders are never revisited, which is safe
// because what follows a placeholder matches text of fixed length (a line end only at the
// end), so the matcher stays linear in practice and never exponential.
bool CIaPattern::run(const iastring& value, bool ci, bool bind) const {
    const std::size_t n = value.size(), T = m_ops.size(), none = std::size_t(-1);
    // Each op's span on the path that matched; kept between calls, as a file's lines are
    // matched one after the other.
    std::vector<std::size_t>& from = m_from;
    std::vector<std::size_t>& to = m_to;
    const bool pieces = bind;
    if (pieces) {
        from.assign(T, 0);
        to.assign(T, 0);
    }
    std::size_t t = 0, v = 0, starT = none, starV = 0;
    for (;;) {
        bool ok = false;
        if (t == T) {
            if (v == n) break;
        } else {
            const Op& op = m_ops[t];
            std::size_t next = v;
            if (op.kind == Op::ANY) {
                if (pieces && starT != none) to[starT] = starV;
                starT = t;
                starV = v;
                if (pieces) from[t] = v;
                ++t;
                continue;
            }
            if (op.kind == Op::BOL) ok = v == 0;
            else if (op.kind == Op::EOL) {
                ok = v == n || value[v] == u'\n';
                if (v < n && ok) next = v + 1;
            } else if (v < n && matchesOne(op, value[v], ci)) {
                ok = true;
                next = v + 1;
            }
            if (ok) {
                if (pieces) {
                    from[t] = v;
                    to[t] = next;
                }
                ++t;
                v = next;
                continue;
            }
        }
        if (starT == none || starV >= n) return false;
        // The placeholder takes more: straight to the next place where what follows it
        // can match, not one character at a time.
        std::size_t next = starV + 1;
        if (starT + 1 == T) {
            next = n;
        } else if (m_ops[starT + 1].kind == Op::EOL) {
            next = value.find(u'\n', next);
            if (next == iastring::npos) next = n;
        } else if (m_ops[starT + 1].kind == Op::LITERAL && !ci) {
            next = value.find(m_ops[starT + 1].c, next);
            if (next == iastring::npos) return false;
        }
        t = starT + 1;
        v = starV = next;
    }
    if (!pieces) return true;
    if (starT != none) to[starT] = starV;
    m_pieces.resize(m_elements.size());
    for (auto& piece : m_pieces) piece.clear();
    // Ops of one element are consecutive: the element spans from its first op's start to
    // its last op's end.
    for (std::size_t k = 0; k < T;) {
        std::size_t e = std::size_t(m_ops[k].element), first = k;
        while (k < T && std::size_t(m_ops[k].element) == e) ++k;
        m_pieces[e].assign(value.data() + from[first], to[k - 1] - from[first]);
    }
    return true;
}
