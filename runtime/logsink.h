// The end of every message-library chain: the text log and the JSON log.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
    // Keeps at once what a report needs; the lines are made and written by the log's own
    // thread, beside the work. A streamed text is read here (its source is this thread's),
    // after every line before it.
    void write(const CLogEntry& e);
    // Hands the lines to the OS: at once for a failed transaction and at the end; otherwise
    // the log's thread does it every few milliseconds, so a kill loses at most the last moment.
    void flush();
    // The last error and warning message, cut to a length a one-line report can show.
    iastring lastError() const;
    iastring lastWarning() const;
    // The first failure to write a log file ("log FILE: strerror"), or "".
    std::string writeError() const;
    // Flushes and closes the files; what fails is kept for writeError.
    void close();

private:
    // A log file and the lines not yet handed to it: whole lines go out in large writes.
    struct Out {
        int fd = -1;
        std::string path, pending;
        explicit operator bool() const { return fd >= 0; }
    };
    static Out openAppend(const std::string& path);
    void hand(Out& out);  // writes what is pending
    // The text and JSON forms of a class, function or file name or a message id: a run
    // writes the same few on every line, each converted once.
    struct CNameForms {
        std::string text, json;
        bool endsBreak = false;  // the text form ends a line (the next piece is indented)
    };
    struct CName {
        std::u16string_view text;
        const CNameForms* forms = nullptr;  // made already, or found by the text
    };
    // A log line's parts: views of a queued record, or of an entry written at once.
    struct CLine {
        CLogEntry::Type type = CLogEntry::LOG;
        int kind = 0, line = 0, flag = 0, depth = 0;
        std::int64_t tsMs = 0;
        CName id, className, functionName, sourceFile;
        std::u16string_view text;
        std::vector<std::u16string_view> params;
        std::string_view utf8;
        std::size_t streamedIndex = 0;
    };
    // An entry queued for the log's thread is copied into a record of a chunk: the thread
    // reads it in order from memory it reuses, and the entry is freed where it was made.
    // Names go by number: a record defines a number the first time its name is queued.
    struct CChunk {
        std::unique_ptr<char16_t[]> units;
        std::size_t size = 0, capacity = 0;
        char16_t* grow(std::size_t n);  // n more units at the end, not set
    };
    void encode(const CLogEntry& e, std::u16string_view text, bool makeText);
    std::uint16_t numberOf(const CLogName& name);
    // Reads the record at `at` (a line into m_line, or a name); true for a line.
    bool decode(const CChunk& chunk, std::size_t& at);
    static void viewOf(const CLogEntry& e, std::u16string_view text, CLine& line);
    void put(Out& out, std::string& bytes);
    void noteError(Out& out, int err);
    // These hold m_fileMutex.
    void drainLocked();
    void flushLocked();
    void startFill();  // holds m_mutex: a fresh chunk for the records, a spare one if there is
    void format(const CLine& l, const iastring& after, const IStreamedText* streamed);
    void writeText(const CLine& l, const iastring& after, const IStreamedText* streamed);
    void writeJson(const CLine& l, const iastring& after, const IStreamedText* streamed);
    void writer();

    static CNameForms makeForms(std::u16string_view name);
    const CNameForms& formsOf(std::u16string_view name);
    const CNameForms& formsOf(const CName& name) { return name.forms ? *name.forms : formsOf(name.text); }
    // Adds a piece's JSON form to the held text; false (and nothing held) past the bound.
    bool hold(std::string_view json, std::size_t& heldBytes);

    Out m_text, m_json;
    bool m_trace;
    const ISimpleMessageDictionary& m_dict;
    // m_fileMutex (the files and all that makes lines) is taken before m_mutex (the queue and
    // the reports), never while holding it.
    std::mutex m_fileMutex;
    mutable std::mutex m_mutex;
    CChunk m_fill;                          // the chunk records go to
    std::vector<CChunk> m_full, m_spare;    // chunks for the log's thread; emptied ones kept
    std::vector<CChunk> m_draining;         // the chunks being written (m_fileMutex)
    CLine m_line;                             // the record being written (m_fileMutex)
    // The numbered names (m_mutex): each slot keeps its name, so no other takes its address.
    struct CNumbered {
        const void* key = nullptr;
        CLogName name;
    };
    std::vector<CNumbered> m_numbered;
    std::size_t m_numberedCount = 0;
    // The names by number as the log's thread has them, 0 for none (m_fileMutex).
    struct CNamed {
        iastring text;
        CNameForms forms;
    };
    std::vector<CNamed> m_named;
    iastring m_messageText;  // a message's text made by the log's thread
    iastringlist m_messageParams;  // its parameters escaped, when one must be
    std::vector<std::u16string_view> m_escapedParams;
    iastring m_lastError, m_lastWarning;
    iastring m_cause;    // the last error of the open transaction that is not a table's text
    iastring m_osError;  // the last "call(path): strerror" logged in it since
    std::string m_writeError;
    std::string m_textLine, m_jsonLine, m_jsonPiece, m_ts;  // reused: a line costs no allocation
    std::int64_t m_tsMs = -1;  // the time m_ts shows
    // The JSON form of a message's streamed text, made in one reading for both its places.
    std::vector<std::string> m_heldJson;
    bool m_held = false;  // it is whole
    CRecentByText<CNameForms> m_names;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_writer;
};

std::string jsonEscape(const std::string& s);

}  // namespace quillon
