// The scanner works on the bytes of its text and converts only the tokens it hands out, so
// a large file costs its size once, not twice in UTF-16.
#include "host/scanner.h"

#include <algorithm>
#include <cstring>

#include "syslib/etcfile.h"

namespace {

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

class CQuotedTokenSet final : public CIaTokenSet {
public:
    CQuotedTokenSet(const iastring& begin, const iastring& end, const iastring& escape, int id, bool ci)
        : m_id(id), m_ci(ci), m_escape(quillon::toUtf8(escape)) {
        m_lineBegin = begin == u"%BOL%";
        if (!m_lineBegin) m_begin = quillon::toUtf8(begin);
        m_end = quillon::toUtf8(end == u"%EOL%" ? iastring(u"\n") : end);
    }
    int id() const override { return m_id; }

    bool find(std::string_view text, std::size_t pos, std::size_t& begin, std::size_t& end) const override {
        if (pos >= text.size()) return false;
        if (m_lineBegin) {
            if (pos > 0 && text[pos - 1] != '\n') {
                auto nl = text.find('\n', pos);
                if (nl == std::string_view::npos || nl + 1 >= text.size()) return false;
                pos = nl + 1;
            }
        } else if (!m_begin.empty()) {
            pos = search(text, pos, m_begin);
            if (pos == std::string_view::npos) return false;
        }
        begin = pos;
        std::size_t from = pos + (m_lineBegin ? 0 : m_begin.size());
        end = m_end.empty() ? nextBegin(text, from) : afterEnd(text, from);
        return true;
    }

private:
    bool at(std::string_view text, std::size_t i, const std::string& word) const {
        if (word.empty() || i + word.size() > text.size()) return false;
        if (!m_ci) return text.compare(i, word.size(), word) == 0;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (fold((unsigned char)text[i + k]) != fold((unsigned char)word[k])) return false;
        return true;
    }
    std::size_t search(std::string_view text, std::size_t from, const std::string& word) const {
        if (!m_ci) return text.find(word, from);
        for (std::size_t i = from; i + word.size() <= text.size(); ++i)
            if (at(text, i, word)) return i;
        return std::string_view::npos;
    }
    // Just past the first `end` from `from` that no escape protects; the text's end when none.
    std::size_t afterEnd(std::string_view text, std::size_t from) const {
        if (m_escape.empty() && !m_ci) {
            auto hit = text.find(m_end, from);
            return hit == std::string_view::npos ? text.size() : hit + m_end.size();
        }
        for (std::size_t i = from; i < text.size();) {
            if (at(text, i, m_escape)) {
                i += m_escape.size();
                i += at(text, i, m_end) ? m_end.size() : 1;
            } else if (at(text, i, m_end)) {
                return i + m_end.size();
            } else {
                ++i;
            }
        }
        return text.size();
    }
    // Where the next token would begin; the text's end when none does.
    std::size_t nextBegin(std::string_view text, std::size_t from) const {
        if (m_lineBegin) {
            auto nl = text.find('\n', from);
            return nl == std::string_view::npos ? text.size() : nl + 1;
        }
        if (m_begin.empty()) return text.size();
        auto hit = search(text, from, m_begin);
        return hit == std::string_view::npos ? text.size() : hit;
    }

    int m_id;
    bool m_ci;
    bool m_lineBegin = false;
    std::string m_begin, m_end, m_escape;
};

}  // namespace

std::shared_ptr<CIaTokenSet> getIaTokenSet_Quoted(const iastring& begin, const iastring& end, const iastring& escape,
                                                  int id, bool caseInsensitive) {
    return std::make_shared<CQuotedTokenSet>(begin, end, escape, id, caseInsensitive);
}

void CIaIntellyScanner::addTokenSet(std::shared_ptr<CIaTokenSet> set) { m_sets.push_back(std::move(set)); }

void CIaIntellyScanner::reset(std::string text, bool binary, std::string source) {
    m_text = std::move(text);
    m_source = std::move(source);
    m_binary = binary;
    m_pos = 0;
    m_line = 1;
    m_tokenLine = 0;
    m_wholeGiven = false;
    if (binary) return;
    if (const void* nul = std::memchr(m_text.data(), 0, m_text.size())) {
        auto at = std::size_t(static_cast<const char*>(nul) - m_text.data());
        auto line = std::count(m_text.begin(), m_text.begin() + std::ptrdiff_t(at), '\n') + 1;
        throw EIaScanner(quillon::fromUtf8("scan(" + m_source + "): not a text file: a NUL byte in line " +
                                           std::to_string(line)));
    }
}

void CIaIntellyScanner::scanFromFile(const iastring& path, bool binary) {
    std::string p = quillon::toUtf8(path);
    reset(syslib::readFile(p), binary, p);
}

void CIaIntellyScanner::scanFromString(const iastring& text) { reset(quillon::toUtf8(text), true, "text"); }

CIaToken CIaIntellyScanner::getToken() {
    std::size_t begin = 0, end = 0;
    int id = CIaTokenSetIDs::csTOKEN;
    if (m_sets.empty()) {
        if (m_wholeGiven || m_text.empty()) return {};
        m_wholeGiven = true;
        end = m_text.size();
    } else {
        bool found = false;
        for (const auto& set : m_sets) {
            std::size_t b = 0, e = 0;
            if (set->find(m_text, m_pos, b, e) && (!found || b < begin)) {
                found = true;
                begin = b;
                end = e;
                id = set->id();
            }
        }
        if (!found || end <= begin) {
            m_pos = m_text.size();
            return {};
        }
    }
    m_line += std::size_t(std::count(m_text.begin() + std::ptrdiff_t(m_pos), m_text.begin() + std::ptrdiff_t(begin), '\n'));
    m_tokenLine = m_line;
    m_line += std::size_t(std::count(m_text.begin() + std::ptrdiff_t(begin), m_text.begin() + std::ptrdiff_t(end), '\n'));
    m_pos = end;
    if (!m_binary && end - begin > kMaxTextToken)
        throw EIaScanner(quillon::fromUtf8("scan(" + m_source + "): line " + std::to_string(m_tokenLine) +
                                           " is longer than " + std::to_string(kMaxTextToken) + " bytes"));
    return {id, quillon::fromUtf8(std::string_view(m_text).substr(begin, end - begin))};
}

iastring CIaIntellyScanner::tokensAsString() const { return quillon::fromUtf8(m_text); }
