// The --log-json file read back from a mark: a test marks the end of what is there,
// acts, then reads the lines written since, parsed into their fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// One line of the log: {"ts":…,"type":…,"kind":…,"id":…,"params":[…],"text":…,
// "flag":…,"class":…,"function":…,"file":…,"line":…}. Fields a line does not carry
// stay empty (absent numbers: nullopt).
struct CLogLine {
    std::string type;  // message, log, trace, txn
    std::optional<long> kind;
    std::string id;
    std::vector<std::string> params;
    std::string text;
    std::optional<long> flag;
    std::string className, function, file;
    std::optional<long> line;
    std::string raw;  // the line as written
};

// Parses one line. The log's lines are flat objects of strings, integers and arrays of
// strings; anything else, or a line that is no JSON object, throws std::runtime_error.
CLogLine parseLogLine(const std::string& text);

class CJsonLogReader {
public:
    explicit CJsonLogReader(std::string path) : m_path(std::move(path)) {}

    // From here on: later reads see only lines written after this call.
    void mark();
    // The complete lines written since the mark (all of them without one).
    std::vector<CLogLine> sinceMark() const;
    // Of those, the messages with this id.
    std::vector<CLogLine> messages(const std::string& id) const;

private:
    std::string m_path;
    std::uintmax_t m_offset = 0;
};

}  // namespace testing_support
