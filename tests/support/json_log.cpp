/*
 * Reads the JSON log that tests inspect. Each line is one flat object, parsed into a CLogLine by a
 * recursive-descent reader that walks the text with one index. mark() remembers the file's current
 * size. sinceMark() rereads from that offset on every call and parses only complete lines, and
 * messages() filters those by type and id. Any malformed line throws std::runtime_error naming the
 * column and the whole line.
 */
#include "support/json_log.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {
namespace {

// A recursive-descent reader for the little JSON the log writes.
class CLineParser {
public:
    // Keeps only a reference, so the text must outlive the parser.
    explicit CLineParser(const std::string& s) : m_s(s) {}

    // Only flat objects are accepted, with string, integer or string-list values. A repeated key
    // overwrites the earlier value, and raw always keeps the full line.
    CLogLine parse() {
        CLogLine out;
        out.raw = m_s;
        expect('{');
        if (peek() != '}') {
            for (;;) {
                std::string key = string();
                expect(':');
                field(key, out);
                // After a comma string() requires a quote, so a trailing comma as in {"a":1,}
                // fails.
                if (peek() == ',') {
                    ++m_i;
                    continue;
                }
                break;
            }
        }
        expect('}');
        skipBlanks();
        // Trailing blanks are allowed; anything else after the closing brace fails.
        if (m_i != m_s.size()) fail("text after the object");
        return out;
    }

private:
    void field(const std::string& key, CLogLine& out) {
        if (key == "params") {
            out.params = strings();
        } else if (key == "kind" || key == "flag" || key == "line") {
            // kind, flag and line share one integer read; the conditional picks which member
            // receives it.
            long v = number();
            (key == "kind" ? out.kind : key == "flag" ? out.flag : out.line) = v;
        } else if (std::string* v = key == "type" ? &out.type : key == "id" ? &out.id : key == "text" ? &out.text
                                    : key == "class" ? &out.className : key == "function" ? &out.function
                                    : key == "file" ? &out.file : nullptr) {
            *v = string();
        } else {
            skipValue();  // "ts", and keys unknown here
        }
    }

    // Nested objects, booleans and null are not accepted here and throw.
    void skipValue() {
        char c = peek();
        if (c == '"') string();
        else if (c == '[') strings();
        else if (c == '-' || (c >= '0' && c <= '9')) number();
        else fail("a string, number or list expected");
    }

    // "[]" gives an empty vector; every element must be a string.
    std::vector<std::string> strings() {
        std::vector<std::string> out;
        expect('[');
        if (peek() == ']') {
            ++m_i;
            return out;
        }
        for (;;) {
            out.push_back(string());
            if (peek() == ',') {
                ++m_i;
                continue;
            }
            expect(']');
            return out;
        }
    }

    // Reads integers only: an optional minus sign, then digits. A lone "-" fails, and a fraction
    // or exponent is left unread, so the next expect() fails. std::stol throws std::out_of_range
    // for values beyond long.
    long number() {
        skipBlanks();
        std::size_t start = m_i;
        if (m_i < m_s.size() && m_s[m_i] == '-') ++m_i;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
        if (m_i == start || (m_i == start + 1 && m_s[start] == '-')) fail("a number expected");
        return std::stol(m_s.substr(start, m_i - start));
    }

    // Bytes above 0x7F are copied as they are, so raw UTF-8 passes through unchanged.
    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (m_i >= m_s.size()) fail("unterminated string");
            char c = m_s[m_i++];
            if (c == '"') return out;
            // Control characters must arrive escaped.
            if (static_cast<unsigned char>(c) < 0x20) fail("raw control character in a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (m_i >= m_s.size()) fail("unterminated escape");
            switch (char e = m_s[m_i++]) {
                case '"': case '\\': case '/': out.push_back(e); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': utf8(out, codeUnit()); break;
                default: fail(std::string("unknown escape \\") + e);
            }
        }
    }

    // Exactly four hex digits, either case, shifted in four bits at a time: "00e4" gives 0xE4.
    unsigned codeUnit() {
        if (m_i + 4 > m_s.size()) fail("short \\u escape");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            char h = m_s[m_i++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= unsigned(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return v;
    }

    // A \u escape as UTF-8, a surrogate pair joined into one character.
    void utf8(std::string& out, unsigned cp) {
        if (cp >= 0xD800 && cp <= 0xDBFF && m_s.compare(m_i, 2, "\\u") == 0) {
            std::size_t back = m_i;
            m_i += 2;
            unsigned low = codeUnit();
            if (low >= 0xDC00 && low <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else m_i = back;
        }
        // Encodes by range: 0xE4 gives C3 A4, and 0x1F600 gives F0 9F 98 80. Unpaired surrogates
        // still get the three-byte form.
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }

    void skipBlanks() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r' || m_s[m_i] == '\n')) ++m_i;
    }
    // Returns '\0' at the end of the text, which matches no expected character, so expect()
    // reports the failure.
    char peek() {
        skipBlanks();
        return m_i < m_s.size() ? m_s[m_i] : '\0';
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("'") + c + "' expected");
        ++m_i;
    }
    // The column is the 1-based position where reading stopped.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("log line, column " + std::to_string(m_i + 1) + ": " + what + ": " + m_s);
    }

    const std::string& m_s;
    std::size_t m_i = 0;
};

}  // namespace

CLogLine parseLogLine(const std::string& text) { return CLineParser(text).parse(); }

// If the size cannot be read, for example because the file does not exist yet, the offset becomes
// 0, so a log created later is read from its start.
void CJsonLogReader::mark() {
    std::error_code ec;
    auto size = std::filesystem::file_size(m_path, ec);
    m_offset = ec ? 0 : size;
}

// The mark does not advance, so each call returns every line since mark(). A missing file gives an
// empty result.
std::vector<CLogLine> CJsonLogReader::sinceMark() const {
    std::vector<CLogLine> out;
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return out;
    in.seekg(static_cast<std::streamoff>(m_offset));
    std::string line;
    // Only complete lines: one still being written is not there yet.
    while (std::getline(in, line) && !in.eof()) out.push_back(parseLogLine(line));
    return out;
}

// Parses everything since the mark before filtering, so one malformed line throws even when it is
// not a message.
std::vector<CLogLine> CJsonLogReader::messages(const std::string& id) const {
    std::vector<CLogLine> out;
    for (auto& l : sinceMark())
        if (l.type == "message" && l.id == id) out.push_back(std::move(l));
    return out;
}

}  // namespace testing_support
