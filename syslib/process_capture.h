// A child's output bound for the log. It goes to a file without a name (in memory, or in
// TMPDIR when that is set) rather than a pipe: writing there never blocks the child, and a
// program the child leaves running may go on writing after the child has ended without
// being stopped by a broken pipe.
#pragma once

#include <functional>

#include "host/iastring.h"

namespace syslib {

class CCapturedOutput {
public:
    CCapturedOutput();  // throws ESyException
    ~CCapturedOutput();
    CCapturedOutput(const CCapturedOutput&) = delete;
    CCapturedOutput& operator=(const CCapturedOutput&) = delete;

    int fd() const { return m_fd; }  // for the child's stdout or stderr
    // Every line written so far, "\n" or "\r\n" cut off; a line longer than kMaxLine
    // bytes comes in pieces, an unended last line as it is.
    void forEachLine(const std::function<void(const iastring&)>& take) const;
    static constexpr std::size_t kMaxLine = 65536;

private:
    int m_fd = -1;
};

}  // namespace syslib
