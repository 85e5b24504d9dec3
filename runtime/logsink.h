// The end of every message-library chain: the text log and the JSON log.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/msglib.h"
#include "runtime/recent.h"

class ISimpleMessageDictionary;

namespace quillon {

class CLogSink {
public:
    CLogSink(const std::string& textPath, const std::string& jsonPath, bool trace, const ISimpleMessageDictionary& dict);
    ~CLogSink();
    CLogSink(const CLogSink&) = delete;
    CLogSink& operator=(const CLogSink&) = delete;

    bool tracing() const { return m_trace; }
    void write(const CLogEntry& e);
    // Hands the lines to the OS: at once for a failed transaction and at the end; otherwise
    // a timer does it every few milliseconds, so a kill loses at most the last moment.
    void flush();
    // The last error and warning message, cut to a length a one-line report can show.
    iastring lastError() const;
    iastring lastWarning() const;
    // The first failure to write a log file ("log FILE: strerror"), or "".
    std::string writeError() const;
    // Flushes and closes the files; what fails is kept for writeError.
    void close();

private:
    struct Out {
        std::FILE* f = nullptr;
        std::string path;
        bool dirty = false;
        std::unique_ptr<char[]> buffer;  // stdio's, of our size: it outlives the FILE
    };
    static Out openAppend(const std::string& path);
    void put(Out& out, std::string& bytes);
    void noteError(Out& out, int err);
    void flushLocked();
    void timer();
    void writeText(const CLogEntry& e, const std::string& ts, const iastring& text, const iastring& after,
                   const IStreamedText* streamed);
    void writeJson(const CLogEntry& e, const std::string& ts, const iastring& text, const iastring& after,
                   const IStreamedText* streamed);

    // The text and JSON forms of a class, function or file name or a message id: a run
    // writes the same few on every line, each converted once.
    struct CNameForms {
        std::string text, json;
        bool endsBreak = false;  // the text form ends a line (the next piece is indented)
    };
    const CNameForms& formsOf(const iastring& name);
    // Adds a piece's JSON form to the held text; false (and nothing held) past the bound.
    bool hold(std::string_view json, std::size_t& heldBytes);

    Out m_text, m_json;
    bool m_trace;
    const ISimpleMessageDictionary& m_dict;
    mutable std::mutex m_mutex;
    iastring m_lastError, m_lastWarning;
    iastring m_cause;    // the last error of the open transaction that is not a table's text
    iastring m_osError;  // the last "call(path): strerror" logged in it since
    std::string m_writeError;
    std::string m_textLine, m_jsonLine, m_jsonPiece, m_ts;  // reused: a line costs no allocation
    // The JSON form of a message's streamed text, made in one reading for both its places.
    std::vector<std::string> m_heldJson;
    bool m_held = false;  // it is whole
    CRecentByText<CNameForms> m_names;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_timer;
};

std::string jsonEscape(const std::string& s);

}  // namespace quillon
