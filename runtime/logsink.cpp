#include "runtime/logsink.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "host/errtext.h"
#include "host/msglib.h"
#include "host/preview.h"

namespace quillon {
namespace {

std::string isoTime(std::int64_t ms) {
    // Most lines of a run share their second: format it once.
    static thread_local std::time_t lastSecs = -1;
    static thread_local char secText[32];
    std::time_t secs = std::time_t(ms / 1000);
    if (secs != lastSecs) {
        std::tm tm{};
        gmtime_r(&secs, &tm);
        std::strftime(secText, sizeof secText, "%Y-%m-%dT%H:%M:%S", &tm);
        lastSecs = secs;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s.%03dZ", secText, int(ms % 1000));
    return buf;
}

const char* planStateName(int state) {
    return state == CPlan::IN_SYNC ? "in sync" : state == CPlan::FAIL ? "fail" : "change";
}

const char* typeName(CLogEntry::Type t) {
    switch (t) {
        case CLogEntry::MESSAGE: return "message";
        case CLogEntry::LOG: return "log";
        case CLogEntry::TRACE: return "trace";
        case CLogEntry::TXN: return "txn";
        case CLogEntry::PLAN: return "plan";
    }
    return "log";
}

std::FILE* openAppend(const std::string& path) {
    if (path.empty()) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) throw std::runtime_error("cannot open log " + path + ": " + errnoText(errno));
    return f;
}

}  // namespace

std::string jsonEscape(const std::string& s) {
    std::size_t plain = 0;
    while (plain < s.size() && static_cast<unsigned char>(s[plain]) >= 0x20 && s[plain] != '"' && s[plain] != '\\') ++plain;
    if (plain == s.size()) return s;
    std::string out(s, 0, plain);
    out.reserve(s.size() + 16);
    for (unsigned char c : std::string_view(s).substr(plain)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

CLogSink::CLogSink(const std::string& textPath, const std::string& jsonPath, bool trace, const ISimpleMessageDictionary& dict)
    : m_text(openAppend(textPath)), m_json(openAppend(jsonPath)), m_trace(trace), m_dict(dict) {}

CLogSink::~CLogSink() {
    if (m_text) std::fclose(m_text);
    if (m_json) std::fclose(m_json);
}

void CLogSink::flush() {
    if (m_text) std::fflush(m_text);
    if (m_json) std::fflush(m_json);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    m_lastFlushNs = ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void CLogSink::flushSoon(bool urgent) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    long long now = ts.tv_sec * 1000000000LL + ts.tv_nsec;
    if (urgent || now - m_lastFlushNs >= 20000000LL) flush();
}

namespace {

// Both appenders write UTF-8 straight into the line being built: a log line costs no
// temporary strings.
void appendUtf8(std::string& out, std::u16string_view s) {
    bool ascii = true;
    for (char16_t c : s) ascii &= c < 0x80;
    if (ascii) {
        out.append(s.begin(), s.end());
        return;
    }
    out += toUtf8(s);
}

// A byte that was not UTF-8 (kept as a lone surrogate, see iastring.h) is written as its
// \udcXX escape: the JSON log stays valid UTF-8 and a reader gets the byte back.
bool hasLoneSurrogate(std::u16string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
        else return true;
    }
    return false;
}

void appendJson(std::string& out, std::u16string_view s);

void appendJsonEscapingSurrogates(std::string& out, std::u16string_view s) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        appendJson(out, s.substr(run, i - run));
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
        out += buf;
        run = i + 1;
    }
    appendJson(out, s.substr(run));
}

void appendJson(std::string& out, std::u16string_view s) {
    bool ascii = true;
    for (char16_t c : s) ascii &= c < 0x80;
    if (!ascii && hasLoneSurrogate(s)) return appendJsonEscapingSurrogates(out, s);
    std::size_t start = out.size();
    appendUtf8(out, s);
    bool plain = true;
    for (std::size_t i = start; i < out.size() && plain; ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        plain = c >= 0x20 && c != '"' && c != '\\';
    }
    if (plain) return;
    std::string escaped = jsonEscape(out.substr(start));
    out.resize(start);
    out += escaped;
}

void appendNumber(std::string& out, long long v) {
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%lld", v);
    out.append(buf, std::size_t(n));
}

}  // namespace

void CLogSink::write(const CLogEntry& e) {
    if (e.type == CLogEntry::TRACE && !m_trace) return;
    const bool message = e.type == CLogEntry::MESSAGE;
    iastring formatted;
    if (message) formatted = m_dict.getMessage(e.id, e.params);
    const iastring& text = message ? formatted : e.text;
    if (message && e.kind == KIND_ERROR) m_lastError = text;
    if (message && e.kind == KIND_WARNING) m_lastWarning = text;
    if (!m_text && !m_json) return;
    const std::string ts = isoTime(e.tsMs);
    if (m_text) {
        std::string& line = m_textLine;
        line.clear();
        line += ts;
        switch (e.type) {
            case CLogEntry::MESSAGE:
                line += " MSG ";
                appendNumber(line, e.kind);
                line += ' ';
                appendUtf8(line, e.className);
                line += ' ';
                appendUtf8(line, e.id);
                line += ": ";
                appendUtf8(line, text);
                break;
            case CLogEntry::LOG:
                line += " LOG ";
                appendUtf8(line, e.className);
                line += ' ';
                appendUtf8(line, e.sourceFile);
                line += ':';
                appendNumber(line, e.line);
                line += ' ';
                appendUtf8(line, text);
                break;
            case CLogEntry::TRACE:
                line += " TRC ";
                appendUtf8(line, e.className);
                line += ' ';
                line.append(std::size_t(e.depth) * 2, ' ');
                appendUtf8(line, e.functionName);
                line += ": ";
                appendUtf8(line, text);
                break;
            case CLogEntry::TXN:
                line += " TXN ";
                appendUtf8(line, e.className);
                line += " close flag=";
                appendNumber(line, e.flag);
                break;
            case CLogEntry::PLAN:
                line += " PLN ";
                appendUtf8(line, e.className);
                line += " row ";
                appendNumber(line, e.line);
                line += ' ';
                line += planStateName(e.flag);
                line += ' ';
                appendUtf8(line, e.id);
                line += ' ';
                appendUtf8(line, e.text);
                if (!e.params.empty()) {
                    line += ": ";
                    appendUtf8(line, e.params[0]);
                }
                break;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), m_text);
    }
    if (m_json) {
        std::string& j = m_jsonLine;
        j.clear();
        j += "{\"ts\":\"";
        j += ts;
        j += "\",\"type\":\"";
        j += typeName(e.type);
        j += '"';
        if (e.type == CLogEntry::PLAN) {
            j += ",\"class\":\"";
            appendJson(j, e.className);
            j += "\",\"row\":";
            appendNumber(j, e.line);
            j += ",\"state\":\"";
            j += planStateName(e.flag);
            j += "\",\"action\":\"";
            appendJson(j, e.id);
            j += "\",\"target\":\"";
            appendJson(j, e.text);
            j += "\",\"details\":\"";
            if (!e.params.empty()) appendJson(j, e.params[0]);
            j += "\"}\n";
            std::fwrite(j.data(), 1, j.size(), m_json);
            return;
        }
        if (message) {
            j += ",\"kind\":";
            appendNumber(j, e.kind);
            j += ",\"id\":\"";
            appendJson(j, e.id);
            j += "\",\"params\":[";
            for (std::size_t i = 0; i < e.params.size(); ++i) {
                j += i ? ",\"" : "\"";
                appendJson(j, e.params[i]);
                j += '"';
            }
            j += ']';
        }
        if (e.type == CLogEntry::TXN) {
            j += ",\"flag\":";
            appendNumber(j, e.flag);
        } else {
            j += ",\"text\":\"";
            appendJson(j, text);
            j += '"';
        }
        j += ",\"class\":\"";
        appendJson(j, e.className);
        j += "\",\"function\":\"";
        appendJson(j, e.functionName);
        j += "\",\"file\":\"";
        appendJson(j, e.sourceFile);
        j += "\",\"line\":";
        appendNumber(j, e.line);
        j += "}\n";
        std::fwrite(j.data(), 1, j.size(), m_json);
    }
}

}  // namespace quillon
