// What the classes that run programs as another user share: the judgement of a return code
// against lists of success and error codes, and a program's log file begun anew.
#pragma once

#include "host/msglib.h"
#include "host/sy/filesystem.h"

// Whether `code` means failure. The lists hold codes separated by blanks, compared as text.
// A success list decides first: a code in it succeeds; any other code fails when there is
// no error list, and succeeds without a judgement line when there is one. An error list
// alone fails the codes in it. Without lists every code succeeds and nothing is logged.
bool returnCodeFails(CModuleLogBook& book, const iastring& code, const iastring& successCodes,
                     const iastring& errorCodes);

// An existing log file at `path` is kept as its next saved version (without its ACL) and
// removed, so the run's output starts a file of its own. Anything but a file there throws.
void keepOldProgramLog(ISyFileSystem& fs, const iastring& path);

// A program's log file being written. A line that cannot be written is reported once as
// "Problems while writing logfile" and the log is dropped; the caller goes on reading the
// program's output, so the program never blocks on a full pipe.
class CProgramLogWriter {
public:
    CProgramLogWriter(CModuleLogBook& book, CIaRef<ISyFileStream> stream) : m_book(book), m_stream(std::move(stream)) {}
    ~CProgramLogWriter() { close(); }
    CProgramLogWriter(const CProgramLogWriter&) = delete;
    CProgramLogWriter& operator=(const CProgramLogWriter&) = delete;
    void putLine(const iastring& line);
    void close();

private:
    void failed(const ESyException& e);
    CModuleLogBook& m_book;
    CIaRef<ISyFileStream> m_stream;
};
