#include "host/pattern.h"

#include <vector>

namespace {

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

enum class Op { Literal, Any, One, Digit };
struct Token {
    Op op;
    char16_t c;
};

std::vector<Token> compile(const iastring& p) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char16_t c = p[i];
        if (c == u'\\' && i + 1 < p.size()) out.push_back({Op::Literal, p[++i]});
        else if (c == u'*') {
            if (out.empty() || out.back().op != Op::Any) out.push_back({Op::Any, 0});
        } else if (c == u'?') out.push_back({Op::One, 0});
        else if (c == u'#') out.push_back({Op::Digit, 0});
        else out.push_back({Op::Literal, c});
    }
    return out;
}

bool one(const Token& t, char16_t c, bool ci) {
    switch (t.op) {
        case Op::One: return true;
        case Op::Digit: return c >= u'0' && c <= u'9';
        case Op::Literal: return ci ? fold(t.c) == fold(c) : t.c == c;
        case Op::Any: break;
    }
    return false;
}

}  // namespace

CIaPattern::CIaPattern(iastring pattern) : m_pattern(std::move(pattern)) {}

// Greedy matcher with one backtrack point per star: linear in practice, never exponential.
bool CIaPattern::match(const iastring& value, bool ci) const {
    const std::vector<Token> toks = compile(m_pattern);
    std::size_t t = 0, v = 0, starT = std::string::npos, starV = 0;
    while (v < value.size()) {
        if (t < toks.size() && toks[t].op == Op::Any) {
            starT = t++;
            starV = v;
        } else if (t < toks.size() && one(toks[t], value[v], ci)) {
            ++t;
            ++v;
        } else if (starT != std::string::npos) {
            t = starT + 1;
            v = ++starV;
        } else {
            return false;
        }
    }
    while (t < toks.size() && toks[t].op == Op::Any) ++t;
    return t == toks.size();
}
