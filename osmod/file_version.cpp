// CIaOsFile: saved versions of a node, and the version texts of a file, from its version
// resource or from "#[%]ZOL" marker records in its bytes.
#include <array>
#include <string_view>

#include "osmod/iaxxbfile.h"
#include "osmod/platform_file.h"
#include "osmod/zolscan.h"

namespace {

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
