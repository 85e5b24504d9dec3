#include "runtime/logsink.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "host/msglib.h"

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

const char* typeName(CLogEntry::Type t) {
    switch (t) {
        case CLogEntry::MESSAGE: return "message";
        case CLogEntry::LOG: return "log";
        case CLogEntry::TRACE: return "trace";
        case CLogEntry::TXN: return "txn";
    }
    return "log";
}

std::FILE* openAppend(const std::string& path) {
    if (path.empty()) return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) throw std::runtime_error("cannot open log " + path + ": " + std::strerror(errno));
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

void CLogSink::write(const CLogEntry& e) {
    if (e.type == CLogEntry::TRACE && !m_trace) return;
    iastring text = e.type == CLogEntry::MESSAGE ? m_dict.getMessage(e.id, e.params) : e.text;
    if (e.type == CLogEntry::MESSAGE && e.kind == KIND_ERROR) m_lastError = text;
    if (!m_text && !m_json) return;
    const std::string ts = isoTime(e.tsMs);
    const std::string cls = toUtf8(e.className), file = toUtf8(e.sourceFile), fn = toUtf8(e.functionName);
    const std::string body = toUtf8(text);
    if (m_text) {
        std::string line = ts + " ";
        switch (e.type) {
            case CLogEntry::MESSAGE:
                line += "MSG " + std::to_string(e.kind) + " " + cls + " " + toUtf8(e.id) + ": " + body;
                break;
            case CLogEntry::LOG: line += "LOG " + cls + " " + file + ":" + std::to_string(e.line) + " " + body; break;
            case CLogEntry::TRACE:
                line += "TRC " + cls + " " + std::string(std::size_t(e.depth) * 2, ' ') + fn + ": " + body;
                break;
            case CLogEntry::TXN: line += "TXN " + cls + " close flag=" + std::to_string(e.flag); break;
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), m_text);
    }
    if (m_json) {
        std::string j = "{\"ts\":\"" + ts + "\",\"type\":\"" + typeName(e.type) + "\"";
        if (e.type == CLogEntry::MESSAGE) {
            j += ",\"kind\":" + std::to_string(e.kind) + ",\"id\":\"" + jsonEscape(toUtf8(e.id)) + "\",\"params\":[";
            for (std::size_t i = 0; i < e.params.size(); ++i)
                j += (i ? ",\"" : "\"") + jsonEscape(toUtf8(e.params[i])) + "\"";
            j += "]";
        }
        if (e.type == CLogEntry::TXN) j += ",\"flag\":" + std::to_string(e.flag);
        else j += ",\"text\":\"" + jsonEscape(body) + "\"";
        j += ",\"class\":\"" + jsonEscape(cls) + "\",\"function\":\"" + jsonEscape(fn) + "\",\"file\":\"" +
             jsonEscape(file) + "\",\"line\":" + std::to_string(e.line) + "}\n";
        std::fwrite(j.data(), 1, j.size(), m_json);
    }
}

}  // namespace quillon
