// CIaOsFile: saved versions of a node, and the version texts of a file, from its version
// resource or from "#[%]ZOL" marker records in its bytes.
#include <array>
#include <string_view>

#include "osmod/iaxxbfile.h"
#include "osmod/platform_file.h"

namespace {

// The four version texts, in the order of their record prefixes.
constexpr std::array<std::string_view, 4> kZolKeys = {"FileVersion", "ProductVersion", "Platform", "SpecialBuild"};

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

// The file behind a node (a link's target); null where there is no readable file.
CIaRef<ISyFile> fileOf(ISyNode& node) {
    try {
        if (auto* link = dynamic_cast<ISyLink*>(&node)) return refCast<ISyFile>(link->getTarget());
        return CIaRef<ISyFile>(dynamic_cast<ISyFile*>(&node));
    } catch (const ESyException&) {
        return nullptr;  // a broken link has no data
    }
}

bool scanMarkers(ISyNode& node, CZolScanner& scanner) {
    CIaRef<ISyFile> file = fileOf(node);
    if (!file) return false;
    try {
        auto stream = file->openStream(FOM_READ | FOM_BINARY);
        while (!scanner.complete()) {
            std::string bytes = stream->readBytes(64 * 1024);
            if (bytes.empty()) break;
            scanner.feed(bytes);
        }
        scanner.finish();
        stream->close();
    } catch (const ESyException&) {
        return false;  // a file that cannot be read has no version data
    }
    return scanner.complete();
}

}  // namespace

iastring CIaOsFile::getVersion_impl(std::size_t index) { return long_to_iastring(m_nodes.at(index).getVersion()); }

iastring CIaOsFile::saveVersion_impl(std::size_t index, bool copyACL) {
    return long_to_iastring(m_nodes.at(index).saveVersion(copyACL));
}

iastring CIaOsFile::revertVersion_impl(std::size_t index) { return long_to_iastring(m_nodes.at(index).revertVersion()); }

iastring CIaOsFile::revertToVersion_impl(std::size_t index, long long version) {
    return long_to_iastring(m_nodes.at(index).revertToVersion(static_cast<long>(version)));
}

iastring CIaOsFile::getZOLFileVersion_impl(std::size_t index) {
    ISyNode& node = m_nodes.at(index);
    CRecordEntries record;
    std::map<iastring, iastring> strings;
    if (platform::versionStrings(fileSystem(), node.getFullName(), u"040704b0", strings)) {
        for (auto key : kZolKeys) {
            auto it = strings.find(quillon::fromUtf8(std::string(key)));
            if (it == strings.end()) break;
            record.emplace_back(it->first, it->second);
        }
        if (record.size() == kZolKeys.size()) return recordString(std::move(record));
        record.clear();
    }
    CZolScanner scanner;
    if (!scanMarkers(node, scanner)) return recordString({});
    for (std::size_t k = 0; k < kZolKeys.size(); ++k)
        record.emplace_back(quillon::fromUtf8(std::string(kZolKeys[k])), fromMbstring(scanner.value(k)));
    return recordString(std::move(record));
}
