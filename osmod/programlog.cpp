/*
 * Holds the shared helpers for running a program as another user: judging a return code against
 * blank-separated code lists, moving an earlier log file aside as a saved version, and writing the
 * new log. CProgramLogWriter gives up its stream on the first failed write or close, logs the
 * reason once, and ignores every later call.
 */
#include "osmod/programlog.h"

#include <cerrno>

#include "host/strings.h"
#include "osmod/iaxxhmodif.h"

namespace {

// Codes match as whole tokens after splitting on single blanks: the list "1 10" contains "1" and
// "10" but not "0".
bool listed(const iastring& codes, const iastring& code) {
    for (const auto& c : stringSplit(codes, u" "))
        if (c == code) return true;
    return false;
}

}  // namespace

bool returnCodeFails(CModuleLogBook& book, const iastring& code, const iastring& successCodes,
                     const iastring& errorCodes) {
    KTRACE(book);
    const iastring prefix = u"ProgramReturnCode='" + code;
    bool fails = false;
    // With successCodes "0" and no error list, code "2" fails and "means error" is logged. With
    // successCodes "0" and errorCodes "3", code "2" returns false and logs nothing.
    if (!successCodes.empty()) {
        if (listed(successCodes, code)) book.log(prefix + u"' means success.", __LINE__);
        else if (errorCodes.empty()) fails = true;
        else return false;  // in neither list
    } else if (!errorCodes.empty()) {
        fails = listed(errorCodes, code);
        if (!fails) book.log(prefix + u"' means success.", __LINE__);
    } else {
        return false;
    }
    if (fails) book.log(prefix + u"' means error.", __LINE__);
    return fails;
}

void keepOldProgramLog(ISyFileSystem& fs, const iastring& path) {
    CIaRef<ISyPath> p = fs.makePath(path);
    // If there is nothing at the path, there is nothing to keep.
    if (!fs.exists(*p)) return;
    CIaRef<ISyNode> node = fs.getNode(*p);
    if (node->getType() != NT_FILE)
        throw ESyException(ESyException::INVALID_ARGUMENT, EEXIST,
                           u"log file " + path + u": there is something other than a file of that name");
    // The version is saved before the removal so that the old content survives.
    node->saveVersion(false);
    node->remove();
}

void CProgramLogWriter::putLine(const iastring& line) {
    // After a failure or a completed close, m_stream is null, so later lines are dropped silently.
    if (!m_stream) return;
    try {
        m_stream->putLine(line);
    } catch (const ESyException& e) {
        failed(e);
    }
}

void CProgramLogWriter::close() {
    if (!m_stream) return;
    try {
        m_stream->close();
        // The stream is released only after close succeeds; a failing close reaches failed(),
        // which releases it as well.
        m_stream = nullptr;
    } catch (const ESyException& e) {
        failed(e);
    }
}

void CProgramLogWriter::failed(const ESyException& e) {
    m_book.log(e.getText(), __LINE__);
    m_book.log(u"Problems while writing logfile", __LINE__);
    // Nulling the stream makes every later putLine and close return at once, including the close
    // from the destructor.
    m_stream = nullptr;
}
