#include "host/pattern.h"

#include <algorithm>
#include <type_traits>

#include "host/casefold.h"

namespace {

using Op = CIaPattern::Op;

// Text folds as letters do; bytes as ASCII only: a byte of a UTF-8 sequence is no letter.
char32_t fold(char16_t c, char16_t) { return quillon::foldLetter(c); }
char32_t fold(char16_t c, char) { return c < 0x80 ? quillon::foldLetter(c) : c; }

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

// A character of the text (a UTF-16 unit or a byte) against a one-character op.
template <class Char>
bool matchesOne(const Op& op, Char ch, bool ci) {
    const auto c = char16_t(std::make_unsigned_t<Char>(ch));
    switch (op.kind) {
        case Op::ONE: return true;
        case Op::DIGIT: return c >= u'0' && c <= u'9';
        case Op::LITERAL: return ci ? fold(op.c, Char()) == fold(c, Char()) : op.c == c;
        default: return false;
    }
}

// How many units "?" takes at v: one UTF-16 unit or surrogate pair, or one UTF-8 sequence
// (a stray unit or byte alone).
std::size_t oneChar(std::u16string_view s, std::size_t v) {
    const bool pair = s[v] >= 0xD800 && s[v] <= 0xDBFF && v + 1 < s.size() && s[v + 1] >= 0xDC00 && s[v + 1] <= 0xDFFF;
    return pair ? 2 : 1;
}
std::size_t oneChar(std::string_view s, std::size_t v) {
    const auto b = (unsigned char)s[v];
    std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    if (v + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k)
        if (((unsigned char)s[v + k] & 0xC0) != 0x80) return 1;
    return len;
}

}  // namespace

CIaPattern::CIaPattern(iastring pattern, eSyntax syntax) : m_pattern(std::move(pattern)) {
    CCompiler out(m_elements, m_ops);
    if (syntax == LINES) compileLines(m_pattern, out);
    else compileWildcards(m_pattern, out, m_ops);
    for (std::size_t t = 0; t < m_ops.size(); ++t) {
        const Op& op = m_ops[t];
        if (op.kind != Op::LITERAL) {
            m_byteOps.push_back(op);
            continue;
        }
        // A literal run is one element whose ops are consecutive: its bytes at once.
        const iastring& run = m_elements[std::size_t(op.element)].value();
        m_bytesExact = m_bytesExact && !quillon::hasLoneSurrogate(run);
        m_asciiLiterals = m_asciiLiterals && quillon::detail::asciiPrefix(run) == run.size();
        for (char b : quillon::toUtf8(run)) m_byteOps.push_back({Op::LITERAL, char16_t((unsigned char)b), op.element});
        while (t + 1 < m_ops.size() && m_ops[t + 1].element == op.element) ++t;
    }
}

iastringlist CIaPattern::placeholders() const {
    iastringlist out;
    for (const auto& e : m_elements)
        if (e.tokenSetID() == CIaTokenSetIDs::csPLACEHOLDER && std::find(out.begin(), out.end(), e.value()) == out.end())
            out.push_back(e.value());
    return out;
}

// Greedy matcher with one backtrack point: the last placeholder seen takes one character
// more whenever the rest fails. Earlier placeholders are never revisited, which is safe
// because what follows a placeholder matches text of fixed length (a line end only at the
// end), so the matcher stays linear in practice and never exponential.
template <class View>
bool CIaPattern::run(View value, const std::vector<Op>& ops, bool ci, bool bind) const {
    using Char = typename View::value_type;
    const std::size_t n = value.size(), T = ops.size(), none = std::size_t(-1);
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
            const Op& op = ops[t];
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
                next = v + (op.kind == Op::ONE ? oneChar(value, v) : 1);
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
        } else if (ops[starT + 1].kind == Op::EOL) {
            next = value.find(Char('\n'), next);
            if (next == View::npos) next = n;
        } else if (ops[starT + 1].kind == Op::LITERAL && !ci) {
            next = value.find(Char(ops[starT + 1].c), next);
            if (next == View::npos) return false;
        }
        t = starT + 1;
        v = starV = next;
    }
    if (pieces && starT != none) to[starT] = starV;
    return true;
}

bool CIaPattern::match(const iastring& value, bool ci) const { return run(std::u16string_view(value), m_ops, ci, false); }

bool CIaPattern::match(const iastring& value, bool ci) {
    if (!run(std::u16string_view(value), m_ops, ci, true)) return false;
    m_pieces.resize(m_elements.size());
    bindPieces(m_ops, [&](std::size_t e, std::size_t from, std::size_t to) { m_pieces[e].assign(value.data() + from, to - from); });
    return true;
}

bool CIaPattern::matchBytes(std::string_view value, bool ci) {
    m_bytePieces.assign(m_elements.size(), std::string_view());
    if (!m_bytesExact || (ci && !(m_asciiLiterals && quillon::detail::allAscii(value)))) {
        // Literals without a UTF-8 form, or letters beyond ASCII to compare ignoring case:
        // matched as text, the pieces kept as bytes.
        if (!match(quillon::fromUtf8(value), ci)) return false;
        m_byteCopies.resize(m_pieces.size());
        for (std::size_t e = 0; e < m_pieces.size(); ++e) {
            m_byteCopies[e] = quillon::toUtf8(m_pieces[e]);
            m_bytePieces[e] = m_byteCopies[e];
        }
        return true;
    }
    if (!run(value, m_byteOps, ci, true)) return false;
    bindPieces(m_byteOps, [&](std::size_t e, std::size_t from, std::size_t to) { m_bytePieces[e] = value.substr(from, to - from); });
    return true;
}

// Ops of one element are consecutive: the element spans from its first op's start to its
// last op's end.
template <class Emit>
void CIaPattern::bindPieces(const std::vector<Op>& ops, Emit emit) const {
    const std::size_t T = ops.size();
    for (std::size_t k = 0; k < T;) {
        std::size_t e = std::size_t(ops[k].element), first = k;
        while (k < T && std::size_t(ops[k].element) == e) ++k;
        emit(e, m_from[first], m_to[k - 1]);
    }
}
