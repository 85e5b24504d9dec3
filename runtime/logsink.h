// The end of every message-library chain: the text log and the JSON log.
#pragma once

#include <cstdio>
#include <string>

#include "host/msglib.h"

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
    // Hands the lines to the OS. A transaction close asks often; the lines are written at
    // most every few milliseconds then, at once for a failed transaction and at the end.
    void flush();
    void flushSoon(bool urgent);
    const iastring& lastError() const { return m_lastError; }
    const iastring& lastWarning() const { return m_lastWarning; }

private:
    std::FILE* m_text = nullptr;
    std::FILE* m_json = nullptr;
    bool m_trace;
    const ISimpleMessageDictionary& m_dict;
    iastring m_lastError, m_lastWarning;
    long long m_lastFlushNs = 0;
    std::string m_textLine, m_jsonLine;  // reused: a line costs no allocation
};

std::string jsonEscape(const std::string& s);

}  // namespace quillon
