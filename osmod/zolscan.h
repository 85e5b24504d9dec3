// The "#[%]ZOL" marker records a file may carry instead of a version resource.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

// The four version texts, in the order of their record prefixes.
inline constexpr std::array<std::string_view, 4> kZolKeys = {"FileVersion", "ProductVersion", "Platform", "SpecialBuild"};

// Finds the marker records in a file's bytes, fed in pieces of any size. After a byte that
// does not continue the marker, comparison starts again with the byte after it, so a marker
// right behind a further '#' is not seen. A record ends at a NUL, the file's end, or after
// 126 bytes; a later record for a key replaces an earlier one.
class CZolScanner {
public:
    void feed(std::string_view bytes) {
        for (char c : bytes) {
            if (complete()) return;
            if (m_inRecord) {
                if (c == '\0') {
                    endRecord();
                    continue;
                }
                m_record.push_back(c);
                if (m_record.size() == kRecordMax) endRecord();
                continue;
            }
            if (c == kMarker[m_matched]) {
                if (++m_matched == kMarker.size()) {
                    m_matched = 0;
                    m_inRecord = true;
                }
            } else {
                m_matched = 0;
            }
        }
    }
    // The file's end closes a record in progress.
    void finish() {
        if (m_inRecord) endRecord();
    }
    bool complete() const {
        for (const auto& v : m_values)
            if (!v) return false;
        return true;
    }
    const std::string& value(std::size_t key) const { return *m_values[key]; }

private:
    static constexpr std::string_view kMarker = "#[%]ZOL";
    static constexpr std::size_t kRecordMax = 126;

    void endRecord() {
        for (std::size_t k = 0; k < kZolKeys.size(); ++k) {
            std::string prefix = std::string(kZolKeys[k]) + ": ";
            if (m_record.compare(0, prefix.size(), prefix) == 0) m_values[k] = m_record.substr(prefix.size());
        }
        m_record.clear();
        m_inRecord = false;
    }

    std::size_t m_matched = 0;
    bool m_inRecord = false;
    std::string m_record;
    std::array<std::optional<std::string>, 4> m_values;
};
