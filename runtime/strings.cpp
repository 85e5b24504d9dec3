/*
 * Text helpers over the module's UTF-16 strings (iastring): splitting, joining, trimming, ASCII
 * case folding, number and truth-word parsing, and escaping for logs, SQL and JavaScript.
 * holdsPassword decides whether a name counts as secret, and shownValue, row_to_iastring and
 * CRowLines then print "*..." in place of that name's value. Table text is built as UTF-8 by
 * CRowLines, one line per row. writeTableText hands that text out in pieces of whole lines once
 * about kTextPiece bytes have gathered. It is widened to UTF-16 only where a caller takes text:
 * widening, table_to_iastring and tableRowsText.
 */
#include "host/strings.h"

#include <algorithm>
#include <charconv>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "host/kdb.h"
#include "host/msglib.h"

namespace {

// Only space, tab, CR and LF count as blank here, so stringTrim keeps form feeds, vertical tabs
// and non-ASCII spaces.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// ASCII case folding is what the module's keywords need; other letters pass unchanged.
char16_t upper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }
char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

}  // namespace

// An empty separator yields the whole text as one part, or nothing for empty text unless keepEmpty
// is set. Example: "a,,b" split on "," gives {"a","b"}, or {"a","","b"} with keepEmpty.
iastringlist stringSplit(const iastring& text, const iastring& separator, bool keepEmpty) {
    iastringlist out;
    if (separator.empty()) {
        if (!text.empty() || keepEmpty) out.push_back(text);
        return out;
    }
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = text.find(separator, pos);
        iastring part = text.substr(pos, hit == iastring::npos ? iastring::npos : hit - pos);
        if (keepEmpty || !part.empty()) out.push_back(std::move(part));
        if (hit == iastring::npos) break;
        // The search resumes after the whole separator, so matches never overlap: "aaa" split on
        // "aa" gives "" and "a".
        pos = hit + separator.size();
    }
    return out;
}

// The separator goes only between parts; an empty list gives an empty string and a single part is
// returned as is.
iastring stringJoin(const iastringlist& parts, const iastring& separator) {
    iastring out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

iastring stringTrim(const iastring& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b])) ++b;
    while (e > b && isBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

iastring stringToUpper(const iastring& text) {
    iastring out(text);
    for (auto& c : out) c = upper(c);
    return out;
}

iastring stringToLower(const iastring& text) {
    iastring out(text);
    for (auto& c : out) c = lower(c);
    return out;
}

// The text is never cut: one already at or over width comes back unchanged.
iastring stringRPad(const iastring& text, std::size_t width, char16_t pad) {
    iastring out(text);
    if (out.size() < width) out.append(width - out.size(), pad);
    return out;
}

// Only ASCII digits count, with no sign or spaces; empty text is not a numeral.
bool stringIsNumeral(const iastring& text) {
    if (text.empty()) return false;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

namespace {
// Returns false and leaves out untouched when from is empty or absent, so callers can keep the
// input without copying it. Inserted text is not searched again: replacing "X" with "XX" in "aXb"
// gives "aXXb" in one pass.
template <class String, class View>
bool substituteAll(String& out, View text, View from, View to) {
    std::size_t hit = from.empty() ? View::npos : text.find(from);
    if (hit == View::npos) return false;
    out.clear();
    std::size_t pos = 0;
    for (; hit != View::npos; hit = text.find(from, pos)) {
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return true;
}

// Whether the text holds PASSWORD in any case (ASCII letters only fold, so the bytes of
// UTF-8 give the same answer as its UTF-16 units). Horspool: every line of a large file is
// asked, and most places are passed over eight at a time.
template <class View>
bool holdsPassword(View name) {
    static constexpr char word[] = "PASSWORD";
    constexpr std::size_t n = sizeof word - 1;
    // The cast through the unsigned type keeps UTF-8 bytes above 0x7f from turning negative before
    // the comparison.
    auto up = [](typename View::value_type c) {
        const auto u = unsigned(std::make_unsigned_t<typename View::value_type>(c));
        return u >= 'a' && u <= 'z' ? u - 32 : u;
    };
    // How far the word may move when this character is under its last place.
    auto shift = [](unsigned c) -> std::size_t {
        switch (c) {
            case 'R': return 1;
            case 'O': return 2;
            case 'W': return 3;
            case 'S': return 4;
            case 'A': return 6;
            case 'P': return 7;
            default: return n;
        }
    };
    for (std::size_t i = 0; i + n <= name.size(); i += shift(up(name[i + n - 1]))) {
        std::size_t k = n;
        while (k > 0 && up(name[i + k - 1]) == unsigned(word[k - 1])) --k;
        if (k == 0) return true;
    }
    return false;
}
}  // namespace

// The input itself comes back when nothing was replaced.
iastring stringSubstituteAll(const iastring& text, const iastring& from, const iastring& to) {
    iastring out;
    if (!substituteAll(out, std::u16string_view(text), std::u16string_view(from), std::u16string_view(to))) return text;
    return out;
}

// out holds the result only when this returns true; on false it is left as it was.
bool stringSubstituteAll(std::string& out, std::string_view text, std::string_view from, std::string_view to) {
    return substituteAll(out, text, from, to);
}

// compare clips to the text's length, so a prefix longer than the text never matches; an empty
// prefix always does.
bool stringStartsWith(const iastring& text, const iastring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool stringEqualsNoCase(const iastring& a, const iastring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

std::string toMbstring(const iastring& text) { return quillon::toUtf8(text); }
iastring fromMbstring(const std::string& text) { return quillon::fromUtf8(text); }

iastring long_to_iastring(long long value) { return quillon::fromUtf8(std::to_string(value)); }

iastring double_to_iastring(double value) {
    if (std::isnan(value) || std::isinf(value)) return quillon::fromUtf8(std::to_string(value));
    // Plain decimal digits, never an exponent ("2000000", not "2e+06"): the shortest
    // such text that reads back as the same value. The largest double has 309 digits.
    char buf[400];
    // This branch takes only finite values. The 400-byte buffer exceeds the longest fixed form, so
    // the to_string fallback is not expected to run.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return ec == std::errc() ? quillon::fromUtf8(std::string(buf, end)) : quillon::fromUtf8(std::to_string(value));
}

// Surrounding blanks and one leading sign are allowed, nothing else: " -12 " gives -12, while "+",
// "1.5", "1e3" and "1 2" all throw.
long long iastring_to_long(const iastring& text) {
    iastring t = stringTrim(text);
    std::size_t i = (!t.empty() && (t[0] == u'-' || t[0] == u'+')) ? 1 : 0;
    if (!stringIsNumeral(t.substr(i))) throw std::invalid_argument("not a number: " + quillon::toUtf8(text));
    try {
        return std::stoll(quillon::toUtf8(t));
    } catch (const std::out_of_range&) {
        // Overflow is reported as invalid_argument too, so both failures reach the caller as one
        // exception type.
        throw std::invalid_argument("number out of range: " + quillon::toUtf8(text));
    }
}

// The match ignores case but does not trim: " yes" is neither a true word nor a false word.
bool isTrueWord(const iastring& text) {
    iastring u = stringToUpper(text);
    return u == u"TRUE" || u == u"1" || u == u"YES" || u == u"OK";
}

bool isFalseWord(const iastring& text) {
    iastring u = stringToUpper(text);
    return u == u"FALSE" || u == u"0" || u == u"NO" || u == u"FAILED";
}

// Empty text counts as true; text in neither word list throws.
bool iastring_to_bool(const iastring& text) {
    if (text.empty() || isTrueWord(text)) return true;
    if (isFalseWord(text)) return false;
    throw std::invalid_argument("not a truth value: " + quillon::toUtf8(text));
}

// Anything other than NO or ATEND, including empty or misspelled text, gives BREAK_IMMEDIATELY.
eBreakOnError iastring_to_eBreakOnError(const iastring& text) {
    iastring u = stringToUpper(stringTrim(text));
    if (u == u"NO") return BREAK_NO;
    if (u == u"ATEND") return BREAK_ATEND;
    return BREAK_IMMEDIATELY;
}

// Passwords never reach a log, whatever the column or key is called.
bool isSecretName(const iastring& name) { return holdsPassword(std::u16string_view(name)); }

// The UTF-8 form gives the same answer, because holdsPassword folds only ASCII letters.
bool isSecretName(std::string_view utf8) { return holdsPassword(utf8); }

// Text without control characters is returned without building a copy. Otherwise the plain prefix
// is copied once. Each later control unit becomes \n, \r, \t or \x with two hex digits: 0x01 gives
// "\x01" and DEL gives "\x7f". Units from 0x80 up pass unchanged.
iastring escapeControls(const iastring& text) {
    std::size_t plain = 0;
    while (plain < text.size() && text[plain] >= 0x20 && text[plain] != 0x7f) ++plain;
    if (plain == text.size()) return text;
    static const char16_t hex[] = u"0123456789abcdef";
    iastring out(text, 0, plain);
    for (char16_t c : std::u16string_view(text).substr(plain)) {
        switch (c) {
            case u'\n': out += u"\\n"; break;
            case u'\r': out += u"\\r"; break;
            case u'\t': out += u"\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += u"\\x";
                    out += hex[c >> 4];
                    out += hex[c & 0xf];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

iastring shownValue(const iastring& name, const iastring& value) {
    // A secret name masks any value, even an empty one.
    return isSecretName(name) ? iastring(u"*...") : escapeControls(value);
}

// Pairs follow the map's order, empty values are left out, and each pair ends with a space, so
// non-empty output has a trailing blank.
iastring row_to_iastring(const args_t& map) {
    iastring out;
    for (const auto& [key, value] : map) {
        if (value.empty()) continue;
        out += key;
        out += u'=';
        out += shownValue(key, value);
        out += u' ';
    }
    return out;
}

namespace {

// This is a threshold, not a cap: a piece is sent once it reaches this size, so it can run over by
// up to one row's line.
constexpr std::size_t kTextPiece = 16 * 1024;

// A table's rows as lines, built in place from the cells' UTF-8 bytes, as the log files
// take them: a summary writes every row of its table, a line each, and nothing is widened
// and narrowed again. A value with control characters takes the text path, which escapes
// them. The columns' names are converted, and checked for secrets, once per table.
class CRowLines {
public:
    // The row whose number equals currentRow is marked ">>"; writeTableText passes -1.
    explicit CRowLines(long currentRow) : m_current(currentRow) {}
    void append(IKdbClientRow& row, std::string& out) {
        const std::size_t start = out.size();
        out += row.number() == m_current ? ">>Row[" : "  Row[";
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, row.number()).ptr);
        out += ']';
        // The row label is padded to 12 characters so the values line up: "  Row[7]" has 8 and
        // gets four spaces. Labels with more than five digits are not padded.
        if (out.size() - start < 12) out.append(12 - (out.size() - start), ' ');
        for (std::size_t i = 0; i < row.fieldCount(); ++i) {
            const std::string_view v = row.fieldBytes(i, m_scratch);
            if (v.empty()) continue;
            const Column& c = column(i, row.fieldName(i));
            out += c.utf8;
            out += "=\"";
            if (c.secret) out += "*...";
            else if (quillon::detail::firstControl(v, 0) == std::string_view::npos) out += v;
            else quillon::appendUtf8(out, escapeControls(row.fieldValue(i)));
            out += "\" ";
        }
        out += '\n';
    }

private:
    // Per column index: the name last seen, its UTF-8 form and whether it names a secret, so the
    // conversion and the secret check run once per name, not once per cell.
    struct Column {
        const iastring* source = nullptr;  // the row's name it was made from, mostly the same
        iastring name;
        std::string utf8;
        bool secret = false;
    };
    const Column& column(std::size_t i, const iastring& name) {
        if (i >= m_columns.size()) m_columns.resize(i + 1);
        Column& c = m_columns[i];
        // Fast path: the row passed the same name object as before and the stored length still
        // matches.
        if (c.source == &name && !c.utf8.empty() && c.name.size() == name.size()) return c;
        c.source = &name;
        // A new name object with equal text only updates source; the UTF-8 form and the secret
        // flag are recomputed only when the text differs or was never converted.
        if (c.utf8.empty() || !quillon::sameText(c.name, name)) {
            c.name = name;
            c.utf8 = quillon::toUtf8(name);
            c.secret = isSecretName(name);
        }
        return c;
    }
    long m_current;
    std::vector<Column> m_columns;
    std::string m_scratch;
};

// The table text in pieces of whole lines, a few kilobytes each.
void writeTableText(IKdbClientTable& table, const iastring& where, const std::function<void(std::string_view)>& piece) {
    iastring head = u"\n  Content of table: " + table.name();
    if (!where.empty()) head += u" with condition " + escapeControls(where);
    head += u'\n';
    std::string lines = quillon::toUtf8(head);
    CRowLines rows(-1);
    table.forEachRow([&](IKdbClientRow& row) {
        rows.append(row, lines);
        if (lines.size() >= kTextPiece) {
            piece(lines);
            lines.clear();
        }
    });
    if (!lines.empty()) piece(lines);
}

// The text form of UTF-8 pieces, for those that take text.
std::function<void(std::string_view)> widening(const std::function<void(std::u16string_view)>& piece) {
    // piece is captured by reference, so the returned function must not outlive it. The
    // thread_local buffer is reused for every call, so the receiver must not keep the view after
    // it returns.
    return [&piece](std::string_view p) {
        thread_local iastring text;
        quillon::assignFromUtf8(text, p);
        piece(text);
    };
}

// Holds the table and its condition, and reads the rows again on every write, so each write shows
// the rows as they are at that moment.
class CTableText final : public IStreamedText {
public:
    CTableText(CIaRef<IKdbClientTable> table, iastring where) : m_table(std::move(table)), m_where(std::move(where)) {}
    void write(const std::function<void(std::u16string_view)>& piece) const override { writeUtf8(widening(piece)); }
    void writeUtf8(const std::function<void(std::string_view)>& piece) const override { writeTableText(*m_table, m_where, piece); }

private:
    CIaRef<IKdbClientTable> m_table;
    iastring m_where;
};

}  // namespace

// Rows only, with no header, and the current row marked; all lines are gathered before a single
// widening.
iastring tableRowsText(IKdbClientTable& table, long currentRow) {
    std::string lines;
    CRowLines rows(currentRow);
    table.forEachRow([&](IKdbClientRow& row) { rows.append(row, lines); });
    return quillon::fromUtf8(lines);
}

std::shared_ptr<const IStreamedText> tableStreamedText(CIaRef<IKdbClientTable> table, const iastring& where) {
    return std::make_shared<CTableText>(std::move(table), where);
}

iastring table_to_iastring(IKdbClientTable& table, const iastring& where) {
    iastring out;
    writeTableText(table, where, [&out](std::string_view p) { out += quillon::fromUtf8(p); });
    return out;
}

// Single quotes are doubled: it's becomes 'it''s'.
iastring sqlTextLiteral(const iastring& text) { return u"'" + stringSubstituteAll(text, u"'", u"''") + u"'"; }

iastring to_jsstring(const iastring& text) {
    static const char16_t hex[] = u"0123456789abcdef";
    iastring out;
    // The reserve covers only text that needs no escapes; each escape grows the string further.
    out.reserve(text.size() + 2);
    out += u'"';
    for (char16_t c : text) {
        switch (c) {
            case u'"': out += u"\\\""; break;
            case u'\\': out += u"\\\\"; break;
            case u'\n': out += u"\\n"; break;
            case u'\r': out += u"\\r"; break;
            case u'\t': out += u"\\t"; break;
            default:
                // Control characters, and the two line terminators JavaScript would end a
                // literal at; every other code unit (surrogates too) passes as \u escape or as is.
                if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029 || (c >= 0xD800 && c <= 0xDFFF)) {
                    out += u"\\u";
                    for (int s = 12; s >= 0; s -= 4) out += hex[(c >> s) & 0xf];
                } else {
                    out += c;
                }
        }
    }
    out += u'"';
    return out;
}
