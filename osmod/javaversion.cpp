/*
 * Finds a Java version in command output and parses a written minimum version, then compares two
 * of them. findJavaVersion first looks for a quoted number after "version" and otherwise takes the
 * first dotted number. Both paths fill three digit-only parts, padded with "0", and keep the
 * matched text. compareJavaVersions compares those parts as numbers of any length.
 */
#include "osmod/javaversion.h"

#include "host/strings.h"

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The digits at `pos`, moving `pos` past them.
iastring digitsAt(const iastring& s, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    return s.substr(start, pos - start);
}

// A dotted number of up to three parts starting at `pos`, which holds a digit.
CJavaVersion readDotted(const iastring& s, std::size_t pos) {
    CJavaVersion v;
    v.parts.fill(u"0");
    std::size_t start = pos, end = pos;
    for (std::size_t i = 0; i < 3; ++i) {
        iastring d = digitsAt(s, pos);
        if (d.empty()) break;
        v.parts[i] = d;
        // end moves only after digits, so a dot with no digit after it stays out of text.
        end = pos;
        // Continue only when a dot is followed by a digit: "1.8.0_292" gives parts 1, 8, 0 and
        // text "1.8.0", while "17\"" stops after 17.
        if (pos + 1 >= s.size() || s[pos] != u'.' || !isDigit(s[pos + 1])) break;
        ++pos;
    }
    v.text = s.substr(start, end - start);
    return v;
}

std::optional<CJavaVersion> quotedVersion(const iastring& out) {
    for (std::size_t at = out.find(u"version"); at != iastring::npos; at = out.find(u"version", at + 1)) {
        // 7 skips the letters of "version".
        std::size_t pos = at + 7;
        while (pos < out.size() && (out[pos] == u' ' || out[pos] == u'\t')) ++pos;
        // A quote and then a digit are required; otherwise the search moves on to the next
        // "version".
        if (pos + 1 < out.size() && out[pos] == u'"' && isDigit(out[pos + 1])) return readDotted(out, pos + 1);
    }
    return std::nullopt;
}

// Numbers of any length: without leading zeros the longer is the larger.
int compareDigits(const iastring& a, const iastring& b) {
    auto strip = [](const iastring& s) {
        std::size_t i = s.find_first_not_of(u'0');
        // All zeros strip to empty, so "0" and "000" compare equal.
        return i == iastring::npos ? iastring() : s.substr(i);
    };
    iastring x = strip(a), y = strip(b);
    // "10" against "9": lengths 2 and 1 give 1.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

}  // namespace

std::optional<CJavaVersion> findJavaVersion(const iastring& out) {
    if (auto v = quotedVersion(out)) return v;
    for (std::size_t dot = out.find(u'.'); dot != iastring::npos; dot = out.find(u'.', dot + 1)) {
        // Only a dot with digits on both sides counts; the start then walks back over the digit
        // run, so "25.292-b10" reads as 25, 292, 0.
        if (dot == 0 || !isDigit(out[dot - 1]) || dot + 1 >= out.size() || !isDigit(out[dot + 1])) continue;
        std::size_t start = dot;
        while (start > 0 && isDigit(out[start - 1])) --start;
        return readDotted(out, start);
    }
    return std::nullopt;
}

std::optional<CJavaVersion> parseJavaVersion(const iastring& text) {
    CJavaVersion v;
    v.text = text;
    v.parts.fill(u"0");
    iastringlist parts = stringSplit(text, u".", true);
    // Parts past the third are ignored, and a part's trailing non-digits drop out: "11.0.2+9"
    // gives 11, 0, 2.
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        std::size_t pos = 0;
        iastring d = digitsAt(parts[i], pos);
        // A part not starting with a digit, as in "1.x", rejects the whole text.
        if (d.empty()) return std::nullopt;
        v.parts[i] = d;
    }
    return v;
}

int compareJavaVersions(const CJavaVersion& a, const CJavaVersion& b) {
    for (std::size_t i = 0; i < 3; ++i)
        if (int c = compareDigits(a.parts[i], b.parts[i])) return c;
    return 0;
}
