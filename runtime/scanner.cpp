// The scanner works on the bytes of its text and converts only the tokens it hands out, so
// a large file costs its size once, not twice in UTF-16.
#include "host/scanner.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "syslib/oserror.h"
#include "syslib/syscalls.h"

namespace {

// Folds ASCII capitals only; bytes from 0x80 up are left alone, so UTF-8 sequences never compare
// as equal across case.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }

// A token runs from a begin marker through an end marker, and both markers belong to the token. A
// begin of "%BOL%" means the start of a line, and an end of "%EOL%" means a newline. With an empty
// end, the token runs up to where the next token would begin.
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
            // Not at a line start: the search jumps to just past the next newline, and fails when
            // there is none or when it is the last byte read.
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
        // The end is searched only after the begin marker, so a marker that is both begin and end
        // does not close itself.
        std::size_t from = pos + (m_lineBegin ? 0 : m_begin.size());
        end = m_end.empty() ? nextBegin(text, from) : afterEnd(text, from);
        return true;
    }

private:
    bool at(std::string_view text, std::size_t i, const std::string& word) const {
        // An empty word never matches, so an empty escape string turns escaping off.
        if (word.empty() || i + word.size() > text.size()) return false;
        if (!m_ci) return text.compare(i, word.size(), word) == 0;
        for (std::size_t k = 0; k < word.size(); ++k)
            if (fold((unsigned char)text[i + k]) != fold((unsigned char)word[k])) return false;
        return true;
    }
    std::size_t search(std::string_view text, std::size_t from, const std::string& word) const {
        // The case-insensitive search tries every position byte by byte.
        if (!m_ci) return text.find(word, from);
        for (std::size_t i = from; i + word.size() <= text.size(); ++i)
            if (at(text, i, word)) return i;
        return std::string_view::npos;
    }
    // Just past the first `end` from `from` that no escape protects; the text's end when none.
    std::size_t afterEnd(std::string_view text, std::size_t from) const {
        // With no escape and an exact comparison, one find is enough.
        if (m_escape.empty() && !m_ci) {
            auto hit = text.find(m_end, from);
            return hit == std::string_view::npos ? text.size() : hit + m_end.size();
        }
        for (std::size_t i = from; i < text.size();) {
            // An escape takes itself and a following end marker, or else one byte. With escape "\"
            // and end '"', the text a\"b" ends after its second quote.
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
        // With no begin marker and no line start to look for, the token runs to the end of what
        // was read.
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

// The order of the sets matters: when two sets find a token at the same place, the one added first
// wins.
void CIaIntellyScanner::addTokenSet(std::shared_ptr<CIaTokenSet> set) { m_sets.push_back(std::move(set)); }

// The scanner owns the descriptor handed to reset, and closes it here or on the next reset.
CIaIntellyScanner::~CIaIntellyScanner() {
    if (m_fd >= 0) ::close(m_fd);
}

// A scan without a file counts as finished at once. Line numbers start at 1, and the whole given
// text is checked for NUL bytes.
void CIaIntellyScanner::reset(std::string text, bool binary, std::string source, int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_eof = fd < 0;
    m_text = std::move(text);
    m_source = std::move(source);
    m_binary = binary;
    m_pos = 0;
    m_line = 1;
    m_tokenLine = 0;
    m_skipped = 0;
    m_wholeGiven = false;
    checkText(0);
}

// A text scan refuses a NUL byte, naming its line.
void CIaIntellyScanner::checkText(std::size_t from) const {
    // The line is counted from m_pos, where m_line holds; every caller checks only bytes at or
    // after m_pos.
    if (m_binary || from >= m_text.size()) return;
    if (const void* nul = std::memchr(m_text.data() + from, 0, m_text.size() - from)) {
        auto at = std::size_t(static_cast<const char*>(nul) - m_text.data());
        auto line = m_line + std::size_t(std::count(m_text.begin() + std::ptrdiff_t(m_pos), m_text.begin() + std::ptrdiff_t(at), '\n'));
        throw EIaScanner(quillon::fromUtf8("scan(" + m_source + "): not a text file: a NUL byte in line " +
                                           std::to_string(line)));
    }
}

void CIaIntellyScanner::scanFromFile(const iastring& path, bool binary) {
    const std::string p = quillon::toUtf8(path);
    // O_CLOEXEC keeps the descriptor out of any program started later; a failed open throws with
    // the path.
    int fd = syslib::sys::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) syslib::throwOsError("open", p);
    reset({}, binary, p, fd);
    // The first piece at once, so that a file that cannot be read fails here; without
    // token sets the whole text is the token: all of it.
    do fill();
    while (m_sets.empty() && !m_eof);
}

// A string scan counts as binary, so it has neither the NUL check nor the line-length limit.
void CIaIntellyScanner::scanFromString(const iastring& text) { reset(quillon::toUtf8(text), true, "text", -1); }

// Drops what was scanned (one byte stays: whether a line begins there depends on it) and
// reads the next piece of the file.
void CIaIntellyScanner::fill() {
    // Only a scan by token sets drops text; without sets the whole file is kept as its one token.
    // After the erase, m_pos is 1 and the one byte before it is kept.
    if (m_sets.size() && m_pos > 1) {
        m_text.erase(0, m_pos - 1);
        m_pos = 1;
    }
    const std::size_t old = m_text.size();
    // The string grows by kChunk for the read and then shrinks to what arrived; on an error the
    // old size comes back before the throw.
    m_text.resize(old + kChunk);
    ssize_t n = syslib::sys::read(m_fd, m_text.data() + old, kChunk);
    if (n < 0) {
        m_text.resize(old);
        syslib::throwOsError("read", m_source);
    }
    m_text.resize(old + std::size_t(n));
    // Only a read of zero bytes marks the end of the file.
    m_eof = n == 0;
    // Only the bytes just read are checked.
    checkText(old);
}

CIaToken CIaIntellyScanner::getToken() {
    CIaToken token;
    nextToken(token);
    return token;
}

bool CIaIntellyScanner::nextToken(CIaToken& token) {
    // The token is set to csERROR and emptied first, so a false return leaves it that way.
    token.m_id = CIaTokenSetIDs::csERROR;
    token.m_value.clear();
    std::size_t begin = 0, end = 0;
    int id = CIaTokenSetIDs::csTOKEN;
    if (!advance(begin, end, id)) return false;
    token.m_id = id;
    // Only the token's bytes are converted to UTF-16.
    quillon::assignFromUtf8(token.m_value, std::string_view(m_text).substr(begin, end - begin));
    return true;
}

bool CIaIntellyScanner::nextTokenBytes(std::string_view& token) {
    std::size_t begin = 0, end = 0;
    int id = CIaTokenSetIDs::csTOKEN;
    token = {};
    if (!advance(begin, end, id)) return false;
    // The view points into m_text, which the next read may move or erase, so it lasts only until
    // the next token is asked for.
    token = std::string_view(m_text).substr(begin, end - begin);
    return true;
}

bool CIaIntellyScanner::advance(std::size_t& begin, std::size_t& end, int& id) {
    if (m_sets.empty()) {
        // Without sets the whole text is one token, given once; an empty text gives none.
        if (m_wholeGiven || m_text.empty()) return false;
        m_wholeGiven = true;
        end = m_text.size();
    } else {
        for (;;) {
            bool found = false;
            for (const auto& set : m_sets) {
                std::size_t b = 0, e = 0;
                // The earliest begin across all sets wins; a later set replaces it only with a
                // strictly smaller begin.
                if (set->find(m_text, m_pos, b, e) && (!found || b < begin)) {
                    found = true;
                    begin = b;
                    end = e;
                    id = set->id();
                }
            }
            // A token that reaches the end of what was read may go on in the file.
            if (found && (end < m_text.size() || m_eof)) break;
            // No token and nothing more to read: the rest counts as skipped and the scan is over.
            if (m_eof) {
                m_skipped += m_text.size() - m_pos;
                m_pos = m_text.size();
                return false;
            }
            // Not more than one over-long line is read before it is refused.
            const std::size_t start = found ? begin : m_pos;
            if (!m_binary && m_text.size() - start > kMaxTextToken) overlong(start);
            fill();
        }
        // A token with no length ends the scan, as if nothing more were found.
        if (end <= begin) {
            m_skipped += m_text.size() - m_pos;
            m_pos = m_text.size();
            return false;
        }
        // Bytes between the last token and this one that no set took count as skipped.
        m_skipped += begin - m_pos;
    }
    // The token's line is m_line after the newlines before it; the newlines inside it are added
    // only after the length check, so an error names the line where it starts.
    m_line += std::size_t(std::count(m_text.begin() + std::ptrdiff_t(m_pos), m_text.begin() + std::ptrdiff_t(begin), '\n'));
    m_tokenLine = m_line;
    if (!m_binary && end - begin > kMaxTextToken) overlong(begin);
    m_line += std::size_t(std::count(m_text.begin() + std::ptrdiff_t(begin), m_text.begin() + std::ptrdiff_t(end), '\n'));
    m_pos = end;
    return true;
}

void CIaIntellyScanner::overlong(std::size_t start) const {
    // Counts from m_pos to give the line where the long token starts.
    auto line = m_line + std::size_t(std::count(m_text.begin() + std::ptrdiff_t(m_pos), m_text.begin() + std::ptrdiff_t(start), '\n'));
    throw EIaScanner(quillon::fromUtf8("scan(" + m_source + "): line " + std::to_string(line) + " is longer than " +
                                       std::to_string(kMaxTextToken) + " bytes"));
}

iastring CIaIntellyScanner::tokensAsString() const {
    // The text already in memory is returned when it is all there: a string scan, or a file
    // scanned without sets and read to its end.
    if (m_fd < 0 || (m_eof && m_sets.empty())) return quillon::fromUtf8(m_text);
    // A scan by token sets keeps only the piece it is at: the whole text is read again.
    std::string all;
    std::size_t used = 0;
    for (;;) {
        all.resize(used + kChunk);
        // pread reads from offset 0 without moving the descriptor's own position, so the scan can
        // go on where it is. The loop stops at the first read of zero bytes.
        ssize_t n = syslib::sys::pread(m_fd, all.data() + used, kChunk, off_t(used));
        if (n < 0) syslib::throwOsError("read", m_source);
        used += std::size_t(n);
        if (n == 0) break;
    }
    all.resize(used);
    return quillon::fromUtf8(all);
}
