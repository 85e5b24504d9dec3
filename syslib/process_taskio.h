// Task input/output: a buffered end of a pipe to a child.
#pragma once

#include <string>

#include "host/sy/process.h"

namespace syslib {

// A blocking read or write on one object keeps the pipes of every other live object
// moving meanwhile: a child blocked on its full output pipe while the installer waits to
// write its input (or waits for output while input is still buffered) would otherwise
// never go on. Output read that way waits in memory for its reader.
class CTaskIO final : public CIaCounted<ISyTaskIO> {
public:
    CTaskIO();
    ~CTaskIO() override;

    bool readLine(iastring& line) override;
    bool readChar(char16_t& c) override;
    void writeLine(const iastring& line) override;
    void writeChar(char16_t c) override;
    void close() override;
    bool failed() const override { return m_failed; }

    // For a starting child. Each returns the child's end of a new pipe, which the caller
    // closes after the start; the object keeps the other end, non-blocking.
    int connectAsInput();
    int connectAsOutput();
    // After the start: sends what can go without blocking; closes when asked before.
    void started() { sendPending(); }

    // The wait loop of a child: one end to poll and a step on it.
    int inputFd() const { return m_wfd; }
    bool inputPending() const { return !m_pending.empty(); }
    void pumpInput();   // writes what the pipe takes now; ends the input when all is sent
    void endInput();    // closes the child's input, dropping what was not sent
    int outputFd() const { return m_rfd; }
    void pumpOutput();  // reads what the pipe has now
    void endOutput();   // reads what the pipe has now, then stops reading it

private:
    void sendPending();  // what the pipe takes now; closes once all is sent if asked to
    // Blocks until `fd` is ready for `events`, meanwhile moving every other pipe.
    static void waitMovingOthers(int fd, short events);
    bool fill();  // blocks for more output; false at its end
    void writeBytes(const std::string& bytes);
    bool writeSome(bool block);  // false when the reader is gone

    // input side: what the child will read
    int m_wfd = -1;
    std::string m_pending;
    bool m_closeAtStart = false;
    bool m_inputClosed = false;
    char16_t m_highSurrogate = 0;
    // output side: what the child wrote
    int m_rfd = -1;
    std::string m_received;
    size_t m_pos = 0;
    bool m_eof = false;
    char16_t m_lowSurrogate = 0;
    bool m_failed = false;
};

}  // namespace syslib
