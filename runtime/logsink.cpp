#include "runtime/logsink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "host/errtext.h"
#include "host/msglib.h"
#include "host/preview.h"
#include "host/quietthread.h"
#include "host/strings.h"

namespace quillon {
namespace {

// `out` becomes the time's ISO form, `out` having been that of `lastMs` (-1: nothing yet).
// Most lines of a run share their millisecond, nearly all their second: the date is made
// once a second, the milliseconds once each.
void isoTime(std::int64_t ms, std::int64_t& lastMs, std::string& out) {
    if (ms == lastMs) return;
    const std::time_t secs = std::time_t(ms / 1000);
    if (lastMs < 0 || std::time_t(lastMs / 1000) != secs || out.size() < 5) {
        std::tm tm{};
        gmtime_r(&secs, &tm);
        char text[32];
        out.assign(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm));
        out += ".000Z";
    }
    lastMs = ms;
    const int milli = int(ms % 1000);
    char* p = out.data() + out.size() - 4;
    p[0] = char('0' + milli / 100);
    p[1] = char('0' + milli / 10 % 10);
    p[2] = char('0' + milli % 10);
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

constexpr auto kFlushEvery = std::chrono::milliseconds(20);
// Lines held for a log file before they reach the OS in one write.
constexpr std::size_t kBufferBytes = 1 << 16;
// Records for the log's thread go in chunks of about this many code units; a full one wakes
// it. At the most chunks waiting, the thread that fills them writes them itself, so a table
// faster than its log holds a few megabytes at most.
constexpr std::size_t kChunkUnits = 1 << 17;
constexpr std::size_t kMostChunks = 8;
constexpr std::size_t kSpareChunks = 4;
// Names numbered at once (a power of two), and the record kinds beside the entries' types.
constexpr int kNameBits = 9;
constexpr std::size_t kNameSlots = std::size_t(1) << kNameBits;
constexpr std::int32_t kNameRecord = 100;
// In a line's type: its text is a message's, for the log's thread to make.
constexpr std::int32_t kMakeText = 0x1000;
// A streamed text is handed to the file in pieces of about this size.
constexpr std::size_t kPieceBytes = 1 << 16;
// The most of a streamed text's JSON form held for its places in a JSON line.
constexpr std::size_t kHeldBytes = std::size_t(1) << 21;
// The last error and warning are kept for one-line reports: cut to this many characters.
constexpr std::size_t kReportChars = 1000;
// Stands for the streamed parameter in the formatted message; never part of a catalog text.
const iastring kStreamMark = u"\uFFFF\uFFFEstreamed\uFFFE\uFFFF";

struct CStopStream {};

// A failure in the form every system call reports: "call(path): strerror".
template <class View>
bool isOsError(View text) {
    std::size_t i = 0;
    while (i < text.size() && ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'0' && text[i] <= u'9') || text[i] == u'_')) ++i;
    static constexpr typename View::value_type mark[] = {')', ':', ' '};
    return i > 0 && i < text.size() && text[i] == '(' && text.find(View(mark, 3), i) != View::npos;
}

// `text` cut to kReportChars, marked where it was cut.
iastring cutForReport(iastring text) {
    if (text.size() <= kReportChars) return text;
    std::size_t n = kReportChars;
    if (text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;  // a pair stays whole
    text.resize(n);
    return text + u" \u2026";
}

}  // namespace

namespace {

// JSON string form, in place: the plain runs (nearly all of a log) are found sixteen bytes a
// step (eight without SSE2), and the escaped text is widened from the back, so nothing is
// copied twice.
std::size_t firstJsonSpecial(std::string_view s, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), lastControl = _mm_set1_epi8(0x1f);
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(v, lastControl), _mm_setzero_si128());
        const __m128i hit = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (const int m = _mm_movemask_epi8(hit)) return i + std::size_t(std::countr_zero(unsigned(m)));
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto zeroByte = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (((w - ones * 0x20) & ~w & highs) | zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\'))) break;
    }
#endif
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return std::string_view::npos;
}

std::size_t jsonWidth(unsigned char c) {
    return c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' ? 2 : c < 0x20 ? 6 : 1;
}

// Escapes what was appended to `out` from `start` on: the plain runs between the escapes
// move once each, as a whole, from the back.
void escapeJsonTail(std::string& out, std::size_t start) {
    // Where the specials stand: on the stack for a line of a few, else on the heap.
    std::array<std::size_t, 64> few;
    std::vector<std::size_t> many;
    std::size_t count = 0, extra = 0;
    for (std::size_t i = firstJsonSpecial(out, start); i != std::string::npos; i = firstJsonSpecial(out, i + 1)) {
        if (count == few.size()) many.assign(few.begin(), few.end());
        if (count < few.size()) few[count] = i;
        else many.push_back(i);
        ++count;
        extra += jsonWidth(static_cast<unsigned char>(out[i])) - 1;
    }
    if (!count) return;
    const std::size_t* at = count <= few.size() ? few.data() : many.data();
    const std::size_t n = out.size();
    out.resize(n + extra);
    char* const p = out.data();
    std::size_t end = n, w = n + extra;
    for (std::size_t k = count; k-- > 0;) {
        const std::size_t i = at[k], run = end - (i + 1);
        w -= run;
        std::memmove(p + w, p + i + 1, run);
        const auto c = static_cast<unsigned char>(p[i]);
        if (jsonWidth(c) == 2) {
            p[--w] = c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : char(c);
            p[--w] = '\\';
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            w -= 6;
            std::memcpy(p + w, "\\u00", 4);
            p[w + 4] = hex[c >> 4];
            p[w + 5] = hex[c & 15];
        }
        end = i;
    }
}

// The JSON form of `s` appended to `out` in one pass: each plain run is copied once, as a
// whole, and each special after it written escaped (a table's text has a few a line).
void appendJsonEscaped(std::string& out, std::string_view s) {
    std::size_t run = 0;
    for (std::size_t i = firstJsonSpecial(s, 0); i != std::string_view::npos; i = firstJsonSpecial(s, run)) {
        out.append(s.data() + run, i - run);
        const auto c = static_cast<unsigned char>(s[i]);
        if (jsonWidth(c) == 2) {
            const char pair[2] = {'\\', c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : char(c)};
            out.append(pair, 2);
        } else {
            static constexpr char hex[] = "0123456789abcdef";
            const char six[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(six, 6);
        }
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
}

}  // namespace

std::string jsonEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    appendJsonEscaped(out, s);
    return out;
}

CLogSink::Out CLogSink::openAppend(const std::string& path) {
    Out out;
    out.path = path;
    if (path.empty()) return out;
    out.fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out.fd < 0) throw std::runtime_error("cannot open log " + path + ": " + errnoText(errno));
    out.pending.reserve(2 * kBufferBytes);
    return out;
}

CLogSink::CLogSink(const std::string& textPath, const std::string& jsonPath, bool trace, const ISimpleMessageDictionary& dict)
    : m_trace(trace), m_dict(dict), m_numbered(kNameSlots), m_named(kNameSlots + 1) {
    m_text = openAppend(textPath);
    try {
        m_json = openAppend(jsonPath);
    } catch (...) {
        if (m_text) ::close(m_text.fd);
        throw;
    }
    if (m_text || m_json) m_writer = quietThread([this] { writer(); });
}

CLogSink::~CLogSink() { close(); }

void CLogSink::close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable()) m_writer.join();
    std::lock_guard<std::mutex> files(m_fileMutex);
    drainLocked();
    for (Out* out : {&m_text, &m_json}) {
        if (!*out) continue;
        hand(*out);
        if (::close(out->fd) != 0) noteError(*out, errno);
        std::lock_guard<std::mutex> lock(m_mutex);  // write() looks at it there
        out->fd = -1;
    }
}

void CLogSink::writer() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, kFlushEvery, [this] { return m_stop || !m_full.empty(); });
        lock.unlock();
        {
            std::lock_guard<std::mutex> files(m_fileMutex);
            drainLocked();
            flushLocked();
        }
        lock.lock();
    }
}

void CLogSink::noteError(Out& out, int err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_writeError.empty()) m_writeError = "log " + out.path + ": " + errnoText(err ? err : EIO);
}

void CLogSink::put(Out& out, std::string& bytes) {
    if (bytes.empty()) return;
    out.pending += bytes;
    bytes.clear();
    if (out.pending.size() >= kBufferBytes) hand(out);
}

void CLogSink::hand(Out& out) {
    std::size_t done = 0;
    while (done < out.pending.size()) {
        const ssize_t n = ::write(out.fd, out.pending.data() + done, out.pending.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            noteError(out, n < 0 ? errno : EIO);
            break;  // what could not be written is dropped, not retried line after line
        }
        done += std::size_t(n);
    }
    out.pending.clear();
}

void CLogSink::drainLocked() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_draining.swap(m_full);
        if (m_fill.size) {
            m_draining.push_back(std::move(m_fill));
            startFill();
        }
    }
    for (const CChunk& chunk : m_draining) {
        for (std::size_t at = 0; at < chunk.size;)
            if (decode(chunk, at)) format(m_line, iastring(), nullptr);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CChunk& chunk : m_draining) {
        if (m_spare.size() >= kSpareChunks || chunk.capacity > 4 * kChunkUnits) continue;
        chunk.size = 0;
        m_spare.push_back(std::move(chunk));
    }
    m_draining.clear();
}

void CLogSink::startFill() {
    m_fill = {};
    if (m_spare.empty()) return;
    m_fill = std::move(m_spare.back());
    m_spare.pop_back();
}

void CLogSink::flushLocked() {
    for (Out* out : {&m_text, &m_json})
        if (*out && !out->pending.empty()) hand(*out);
}

void CLogSink::flush() {
    std::lock_guard<std::mutex> files(m_fileMutex);
    drainLocked();
    flushLocked();
}

iastring CLogSink::lastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

iastring CLogSink::lastWarning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastWarning;
}

std::string CLogSink::writeError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writeError;
}

namespace {

// Both appenders write UTF-8 straight into the line being built (appendUtf8 is
// iastring.h's): a log line costs no temporary strings.

// A byte that was not UTF-8 (kept as a lone surrogate U+DC80-U+DCFF, see iastring.h) is
// written as the private-use character U+EF80-U+EFFF of the same low byte, the mapping
// OPTU-8 uses: every JSON string stays valid UTF-8 that any reader decodes, and a reader
// gets the byte back. Any other lone surrogate is no byte and becomes U+FFFD.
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
        const char16_t shown = c >= 0xDC80 && c <= 0xDCFF ? char16_t(0xEF00 + (c & 0xFF)) : char16_t(0xFFFD);
        appendUtf8(out, std::u16string_view(&shown, 1));
        run = i + 1;
    }
    appendJson(out, s.substr(run));
}

void appendJson(std::string& out, std::u16string_view s) {
    if (detail::asciiPrefix(s) != s.size() && hasLoneSurrogate(s)) return appendJsonEscapingSurrogates(out, s);
    std::size_t start = out.size();
    appendUtf8(out, s);
    escapeJsonTail(out, start);
}

// The same for UTF-8; bytes that are not take the path of the text they stand for.
void appendJson(std::string& out, std::string_view s) {
    if (!detail::allAscii(s) && !utf8::is_valid(s.begin(), s.end())) return appendJson(out, std::u16string_view(fromUtf8(s)));
    appendJsonEscaped(out, s);
}

void appendNumber(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, std::size_t(r.ptr - buf));
}

// Text-log form of a text: control characters escaped, and a line break inside an entry
// followed by a blank, so no line of an entry can pass for an entry of its own. Converted
// where it ends up, then widened in place from the back: the plain runs between control
// characters (most of a many-line entry) move once and are not copied.
void escapeLogTail(std::string& out, std::size_t start, bool& afterBreak) {
    const std::size_t n = out.size();
    if (n == start) return;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto width = [](char c) -> std::size_t { return c == '\n' || c == '\t' ? 1 : c == '\r' ? 2 : 4; };
    thread_local std::vector<std::size_t> controls;
    controls.clear();
    std::size_t extra = afterBreak && !blank(out[start]) ? 2 : 0;
    for (std::size_t i = detail::firstControl(out, start); i != std::string::npos; i = detail::firstControl(out, i + 1)) {
        controls.push_back(i);
        extra += width(out[i]) - 1;
        if (out[i] == '\n' && i + 1 < n && !blank(out[i + 1])) extra += 2;
    }
    const bool breakAtEnd = out[n - 1] == '\n';
    if (extra) {
        out.resize(n + extra);
        char* p = out.data();
        std::size_t w = n + extra, end = n;
        auto moveRun = [&](std::size_t from) {
            std::memmove(p + w - (end - from), p + from, end - from);
            w -= end - from;
        };
        for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
            const std::size_t i = *it;
            moveRun(i + 1);
            const char c = p[i];
            if (c == '\n' && i + 1 < n && !blank(p[i + 1])) {
                w -= 2;
                std::memcpy(p + w, "  ", 2);
            }
            if (c == '\n' || c == '\t') {
                p[--w] = c;
            } else if (c == '\r') {
                w -= 2;
                std::memcpy(p + w, "\\r", 2);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                w -= 4;
                std::memcpy(p + w, buf, 4);
            }
            end = i;
        }
        moveRun(start);
        if (w != start) std::memcpy(p + start, "  ", 2);  // the break the last piece ended with
    }
    afterBreak = breakAtEnd;
}

void appendLogText(std::string& out, std::u16string_view s, bool& afterBreak) {
    const std::size_t start = out.size();
    appendUtf8(out, s);
    escapeLogTail(out, start, afterBreak);
}

// The same for UTF-8, which is taken as it is (converting it to text and back gives the
// same bytes): escaped as it is copied, the plain runs are copied once.
void appendLogText(std::string& out, std::string_view s, bool& afterBreak) {
    if (s.empty()) return;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (afterBreak && !blank(s[0])) out += "  ";
    std::size_t run = 0;
    for (std::size_t i = detail::firstControl(s, 0); i != std::string_view::npos; i = detail::firstControl(s, i + 1)) {
        out.append(s.data() + run, i - run);
        run = i + 1;
        const char c = s[i];
        if (c == '\n') {
            out += '\n';
            if (i + 1 < s.size() && !blank(s[i + 1])) out += "  ";
        } else if (c == '\t') {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
            out += buf;
        }
    }
    out.append(s.data() + run, s.size() - run);
    afterBreak = s.back() == '\n';
}

}  // namespace


namespace {

bool hasControls(std::u16string_view p) {
    return std::any_of(p.begin(), p.end(), [](char16_t c) { return c < 0x20 || c == 0x7f; });
}

// A queued record's parts, in code units: numbers by their bytes, texts after their length.
template <class T>
void putRaw(char16_t*& p, T v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v / 2;
}

void putText(char16_t*& p, std::u16string_view t) {
    putRaw(p, std::uint32_t(t.size()));
    if (!t.empty()) std::memcpy(p, t.data(), t.size() * sizeof(char16_t));
    p += t.size();
}

constexpr std::size_t kLengthUnits = sizeof(std::uint32_t) / 2;

template <class T>
T getRaw(const char16_t*& p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof(T) / 2;
    return v;
}

std::u16string_view getText(const char16_t*& p) {
    const std::size_t n = getRaw<std::uint32_t>(p);
    std::u16string_view s(p, n);
    p += n;
    return s;
}

}  // namespace

void CLogSink::write(const CLogEntry& e) {
    if (e.type == CLogEntry::TRACE && !m_trace) return;
    const bool message = e.type == CLogEntry::MESSAGE;
    const bool reported = message && (e.kind == KIND_ERROR || e.kind == KIND_WARNING);
    // A message's text: the catalog text with its parameters, each a value that must not
    // break a line; a streamed parameter splits it into the text before and after it. The
    // log's thread makes it for a message that is neither reported nor streamed.
    iastring before, after;
    const IStreamedText* streamed = nullptr;
    if (message && (reported || e.streamed)) {
        if (e.streamed || std::any_of(e.params.begin(), e.params.end(), hasControls)) {
            iastringlist shown(e.params);
            for (auto& p : shown) p = escapeControls(p);
            if (e.streamed && e.streamedIndex < shown.size()) shown[e.streamedIndex] = kStreamMark;
            before = m_dict.getMessage(e.id, shown);
        } else {
            before = m_dict.getMessage(e.id, e.params);
        }
        if (auto at = e.streamed ? before.find(kStreamMark) : iastring::npos; at != iastring::npos) {
            after = before.substr(at + kStreamMark.size());
            before.resize(at);
            streamed = e.streamed.get();
        }
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (e.type == CLogEntry::TXN) {
        m_cause.clear();
        m_osError.clear();
    }
    if (e.type == CLogEntry::LOG && isOsError(std::u16string_view(e.text))) m_osError = cutForReport(e.text);
    if (e.type == CLogEntry::LOG && isOsError(std::string_view(e.utf8))) m_osError = cutForReport(fromUtf8(e.utf8));
    if (reported) {
        iastring report = before;
        if (streamed) {
            // Only as much of the stream as the report can show is read.
            try {
                streamed->write([&report](std::u16string_view p) {
                    report.append(p);
                    if (report.size() > kReportChars) throw CStopStream();
                });
            } catch (const CStopStream&) {
            }
            report = cutForReport(std::move(report)) + cutForReport(after);
        } else {
            report = cutForReport(std::move(report));
        }
        if (e.kind == KIND_WARNING) {
            m_lastWarning = std::move(report);
        } else if (!streamed) {
            // The OS's own words, logged just before, say why.
            if (!m_osError.empty() && report.find(m_osError) == iastring::npos) report += u" (" + m_osError + u")";
            m_osError.clear();
            m_lastError = m_cause = std::move(report);
        } else {
            // A table's failure names the rows; the error before it in the transaction, why.
            // No message of the row's own: the OS's words logged for it, if any.
            const iastring cause = !m_cause.empty() ? m_cause : m_osError.empty() ? iastring() : u"(" + m_osError + u")";
            m_lastError = cause.empty() ? std::move(report) : cause + u" " + report;
        }
    }
    if (!m_text && !m_json) return;
    const iastring& text = message ? before : e.text;
    if (!streamed) {
        encode(e, text, message && !reported);
        if (m_fill.size < kChunkUnits) return;
        m_full.push_back(std::move(m_fill));
        startFill();
        m_wake.notify_one();
        if (m_full.size() < kMostChunks) return;
    }
    lock.unlock();
    std::lock_guard<std::mutex> files(m_fileMutex);
    drainLocked();
    if (streamed) {
        viewOf(e, text, m_line);
        format(m_line, after, streamed);
    }
}


char16_t* CLogSink::CChunk::grow(std::size_t n) {
    if (size + n > capacity) {
        const std::size_t want = std::max({2 * capacity, size + n, kChunkUnits + kChunkUnits / 4});
        auto bigger = std::make_unique_for_overwrite<char16_t[]>(want);
        if (size) std::memcpy(bigger.get(), units.get(), size * sizeof(char16_t));
        units = std::move(bigger);
        capacity = want;
    }
    char16_t* p = units.get() + size;
    size += n;
    return p;
}


std::uint16_t CLogSink::numberOf(const CLogName& name) {
    const void* key = name.key();
    if (!key) return 0;
    const std::size_t home = std::size_t((reinterpret_cast<std::uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull >> (64 - kNameBits));
    std::size_t i = home;
    for (; m_numbered[i].key; i = (i + 1) & (kNameSlots - 1))
        if (m_numbered[i].key == key) return std::uint16_t(i + 1);
    if (m_numberedCount >= kNameSlots * 3 / 4) {
        // Full: the numbers are given anew from here. A number is always defined before a
        // line uses it, and the log's thread reads the records in order: it clears nothing.
        for (CNumbered& n : m_numbered) n = {};
        m_numberedCount = 0;
        i = home;
    }
    m_numbered[i] = {key, name};
    ++m_numberedCount;
    const std::u16string_view text = name.str();
    char16_t* p = m_fill.grow(4 + kLengthUnits + text.size());
    putRaw(p, kNameRecord);
    putRaw(p, std::int32_t(i + 1));
    putText(p, text);
    return std::uint16_t(i + 1);
}

void CLogSink::encode(const CLogEntry& e, std::u16string_view text, bool makeText) {
    const std::uint16_t names[] = {numberOf(e.id), numberOf(e.className), numberOf(e.functionName), numberOf(e.sourceFile)};
    // Sized once and filled through a pointer: a record costs a few hundred instructions.
    constexpr std::size_t kHead = (6 * sizeof(std::int32_t) + sizeof(std::int64_t)) / 2 + std::size(names);
    std::size_t units = kHead + (1 + e.params.size() + 1) * kLengthUnits + text.size() + (e.utf8.size() + 1) / 2;
    for (const iastring& t : e.params) units += t.size();
    char16_t* p = m_fill.grow(units);
    putRaw(p, std::int32_t(e.type) | (makeText ? kMakeText : 0));
    putRaw(p, std::int32_t(e.kind));
    putRaw(p, std::int32_t(e.line));
    putRaw(p, std::int32_t(e.flag));
    putRaw(p, std::int32_t(e.depth));
    putRaw(p, std::uint32_t(e.params.size()));
    putRaw(p, std::int64_t(e.tsMs));
    for (std::uint16_t n : names) *p++ = char16_t(n);
    putText(p, text);
    for (const iastring& t : e.params) putText(p, t);
    // The UTF-8 text in whole code units, its length in bytes.
    putRaw(p, std::uint32_t(e.utf8.size()));
    if (!e.utf8.empty()) std::memcpy(p, e.utf8.data(), e.utf8.size());
}

bool CLogSink::decode(const CChunk& chunk, std::size_t& at) {
    const char16_t* const start = chunk.units.get();
    const char16_t* p = start + at;
    const std::int32_t type = getRaw<std::int32_t>(p);
    if (type == kNameRecord) {
        CNamed& n = m_named[std::size_t(getRaw<std::int32_t>(p))];
        n.text.assign(getText(p));
        n.forms = makeForms(n.text);
        at = std::size_t(p - start);
        return false;
    }
    CLine& l = m_line;
    l.type = CLogEntry::Type(type & ~kMakeText);
    l.kind = getRaw<std::int32_t>(p);
    l.line = getRaw<std::int32_t>(p);
    l.flag = getRaw<std::int32_t>(p);
    l.depth = getRaw<std::int32_t>(p);
    const std::size_t params = getRaw<std::uint32_t>(p);
    l.tsMs = getRaw<std::int64_t>(p);
    for (CName* n : {&l.id, &l.className, &l.functionName, &l.sourceFile}) {
        const CNamed& named = m_named[*p++];
        *n = {named.text, &named.forms};
    }
    l.text = getText(p);
    l.params.clear();
    for (std::size_t i = 0; i < params; ++i) l.params.push_back(getText(p));
    const std::size_t bytes = getRaw<std::uint32_t>(p);
    l.utf8 = std::string_view(reinterpret_cast<const char*>(p), bytes);
    p += (bytes + 1) / 2;
    l.streamedIndex = 0;
    at = std::size_t(p - start);
    if (type & kMakeText) {
        // The catalog's text with the parameters, as write() makes it for a report.
        m_messageText.clear();
        if (std::any_of(l.params.begin(), l.params.end(), hasControls)) {
            m_messageParams.resize(l.params.size());
            for (std::size_t i = 0; i < l.params.size(); ++i) m_messageParams[i] = escapeControls(iastring(l.params[i]));
            m_escapedParams.assign(m_messageParams.begin(), m_messageParams.end());
            m_dict.appendMessage(m_messageText, l.id.text, m_escapedParams);
        } else {
            m_dict.appendMessage(m_messageText, l.id.text, l.params);
        }
        l.text = m_messageText;
    }
    return true;
}

void CLogSink::viewOf(const CLogEntry& e, std::u16string_view text, CLine& l) {
    l.type = e.type;
    l.kind = e.kind;
    l.line = e.line;
    l.flag = e.flag;
    l.depth = e.depth;
    l.tsMs = e.tsMs;
    l.id = {e.id.str()};
    l.text = text;
    l.className = {e.className.str()};
    l.functionName = {e.functionName.str()};
    l.sourceFile = {e.sourceFile.str()};
    l.params.assign(e.params.begin(), e.params.end());
    l.utf8 = e.utf8;
    l.streamedIndex = e.streamedIndex;
}

void CLogSink::format(const CLine& l, const iastring& after, const IStreamedText* streamed) {
    m_held = false;
    isoTime(l.tsMs, m_tsMs, m_ts);
    if (m_text) writeText(l, after, streamed);
    if (m_json) writeJson(l, after, streamed);
}

CLogSink::CNameForms CLogSink::makeForms(std::u16string_view name) {
    CNameForms f;
    appendLogText(f.text, name, f.endsBreak);
    appendJson(f.json, name);
    return f;
}

const CLogSink::CNameForms& CLogSink::formsOf(std::u16string_view name) { return m_names.of(name, makeForms); }

bool CLogSink::hold(std::string_view json, std::size_t& heldBytes) {
    heldBytes += json.size();
    if (heldBytes > kHeldBytes) {
        m_heldJson.clear();
        return false;
    }
    // Pieces of a bounded size: the held text never stands in memory twice while it grows.
    if (m_heldJson.empty() || m_heldJson.back().size() >= kPieceBytes) m_heldJson.emplace_back().reserve(kPieceBytes);
    m_heldJson.back() += json;
    return true;
}

void CLogSink::writeText(const CLine& e, const iastring& after, const IStreamedText* streamed) {
    const std::string& ts = m_ts;
    const std::u16string_view text = e.text;
    std::string& line = m_textLine;
    line.clear();
    line += ts;
    bool afterBreak = false;
    auto add = [&](std::u16string_view s) { appendLogText(line, s, afterBreak); };
    auto addName = [&](const CName& name) {
        if (afterBreak) return add(name.text);
        const CNameForms& f = formsOf(name);
        line += f.text;
        if (!name.text.empty()) afterBreak = f.endsBreak;
    };
    switch (e.type) {
        case CLogEntry::MESSAGE:
            line += " MSG ";
            appendNumber(line, e.kind);
            line += ' ';
            addName(e.className);
            line += ' ';
            addName(e.id);
            line += ": ";
            add(text);
            if (streamed) {
                // One reading serves both logs: the JSON form is made here and held for the
                // JSON line's two places, while it stays under a bound.
                m_heldJson.clear();
                std::size_t heldBytes = 0;
                bool keep = bool(m_json);
                streamed->writeUtf8([&](std::string_view p) {
                    appendLogText(line, p, afterBreak);
                    if (keep) {
                        m_jsonPiece.clear();
                        appendJson(m_jsonPiece, p);
                        keep = hold(m_jsonPiece, heldBytes);
                    }
                    if (line.size() >= kPieceBytes) put(m_text, line);
                });
                m_held = keep;
                add(after);
            }
            break;
        case CLogEntry::LOG:
            line += " LOG ";
            addName(e.className);
            line += ' ';
            addName(e.sourceFile);
            line += ':';
            appendNumber(line, e.line);
            line += ' ';
            add(text);
            appendLogText(line, std::string_view(e.utf8), afterBreak);
            break;
        case CLogEntry::TRACE:
            line += " TRC ";
            addName(e.className);
            line += ' ';
            line.append(std::size_t(e.depth) * 2, ' ');
            addName(e.functionName);
            line += ": ";
            add(text);
            break;
        case CLogEntry::TXN:
            line += " TXN ";
            addName(e.className);
            line += " close flag=";
            appendNumber(line, e.flag);
            break;
        case CLogEntry::PLAN:
            line += " PLN ";
            addName(e.className);
            line += " row ";
            appendNumber(line, e.line);
            line += ' ';
            line += planStateName(e.flag);
            line += ' ';
            addName(e.id);
            line += ' ';
            add(e.text);
            if (!e.params.empty()) {
                line += ": ";
                add(e.params[0]);
            }
            break;
    }
    line += '\n';
    put(m_text, line);
}

void CLogSink::writeJson(const CLine& e, const iastring& after, const IStreamedText* streamed) {
    const std::string& ts = m_ts;
    const std::u16string_view text = e.text;
    std::string& j = m_jsonLine;
    j.clear();
    // A streamed text stands twice in a message's line, as its parameter and in the text:
    // it is read once (with the text log's line when there is one) and its JSON form held,
    // unless it is large; then each place reads it anew.
    auto stream = [&] {
        if (m_held) {
            for (const std::string& piece : m_heldJson) {
                j += piece;
                if (j.size() >= kPieceBytes) put(m_json, j);
            }
            return;
        }
        m_heldJson.clear();
        std::size_t heldBytes = 0;
        bool keep = true;
        streamed->writeUtf8([&](std::string_view p) {
            const std::size_t at = j.size();
            appendJson(j, p);
            if (keep) keep = hold(std::string_view(j).substr(at), heldBytes);
            if (j.size() >= kPieceBytes) put(m_json, j);
        });
        m_held = keep;
    };
    j += "{\"ts\":\"";
    j += ts;
    j += "\",\"type\":\"";
    j += typeName(e.type);
    j += '"';
    if (e.type == CLogEntry::PLAN) {
        j += ",\"class\":\"";
        j += formsOf(e.className).json;
        j += "\",\"row\":";
        appendNumber(j, e.line);
        j += ",\"state\":\"";
        j += planStateName(e.flag);
        j += "\",\"action\":\"";
        j += formsOf(e.id).json;
        j += "\",\"target\":\"";
        appendJson(j, e.text);
        j += "\",\"details\":\"";
        if (!e.params.empty()) appendJson(j, e.params[0]);
        j += "\"}\n";
        put(m_json, j);
        return;
    }
    if (e.type == CLogEntry::MESSAGE) {
        j += ",\"kind\":";
        appendNumber(j, e.kind);
        j += ",\"id\":\"";
        j += formsOf(e.id).json;
        j += "\",\"params\":[";
        for (std::size_t i = 0; i < e.params.size(); ++i) {
            j += i ? ",\"" : "\"";
            if (streamed && i == e.streamedIndex) stream();
            else appendJson(j, e.params[i]);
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
        if (!e.utf8.empty()) appendJson(j, std::string_view(e.utf8));
        if (streamed) {
            stream();
            appendJson(j, after);
        }
        j += '"';
    }
    j += ",\"class\":\"";
    j += formsOf(e.className).json;
    j += "\",\"function\":\"";
    j += formsOf(e.functionName).json;
    j += "\",\"file\":\"";
    j += formsOf(e.sourceFile).json;
    j += "\",\"line\":";
    appendNumber(j, e.line);
    j += "}\n";
    put(m_json, j);
    m_heldJson.clear();
}

}  // namespace quillon
