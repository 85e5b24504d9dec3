// CIaOsFile: exported directories (shares) of the system root's etc/exports.
#include "osmod/iaxxbfile.h"

namespace {

constexpr CEnumName<unsigned> kExportOptionNames[] = {{FSExport::EO_READ, u"READ"},
                                                      {FSExport::EO_WRITE, u"WRITE"},
                                                      {FSExport::EO_EXECUTE, u"EXECUTE"},
                                                      {FSExport::EO_ROOT, u"ROOT"}};
// createFSExport_impl and setExportOptions_impl parse option text through this table, and
// getExportOptions_impl writes flags back through it.
constexpr CEnumTable<unsigned> kExportOptions{u"eExportOptions", kExportOptionNames};

}  // namespace

iastring CIaOsFile::createFSExport_impl(std::size_t index, const iastring& shareName, const iastring& description,
                                        const iastring& options) {
    // createExport is given a path object made from the node's full name, not the node itself.
    auto dir = makePath(m_nodes.at(index).getFullName());
    unsigned flags = flagsFromText(kExportOptions, options);
    return m_exports.append(fileSystem().createExport(*dir, shareName, description, flags));
}

// The iterator sits in m_exportIterators, and IsDone, Get and Next below take its handle. Get
// passes m_exports, so the current export is held in the same table as created or found ones.
iastring CIaOsFile::newFSExportIter_impl() { return m_exportIterators.append(fileSystem().getExports()); }

iastring CIaOsFile::FSExportIterIsDone_impl(std::size_t index) { return iterIsDone(m_exportIterators, index); }

iastring CIaOsFile::FSExportIterGet_impl(std::size_t index) { return iterAppendCurrent(m_exportIterators, index, m_exports); }

iastring CIaOsFile::FSExportIterNext_impl(std::size_t index) { return iterNext(m_exportIterators, index); }

iastring CIaOsFile::newFSExport_impl(const iastring& share) {
    // While mapping lives, the library's errors from findExport are logged as information, as in
    // the mount getters.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_INFO);
    return m_exports.append(fileSystem().findExport(share));
}

iastring CIaOsFile::getShareName_impl(std::size_t index) { return m_exports.at(index).getShareName(); }

iastring CIaOsFile::getFSName_impl(std::size_t index) { return m_exports.at(index).getFSName(); }

iastring CIaOsFile::getShareDescription_impl(std::size_t index) { return m_exports.at(index).getShareDescription(); }

iastring CIaOsFile::getExportOptions_impl(std::size_t index) {
    return flagsToText(kExportOptions, m_exports.at(index).getExportOptions());
}

iastring CIaOsFile::setExportOptions_impl(std::size_t index, const iastring& options) {
    ISyFSExport& share = m_exports.at(index);
    // The whole option text is parsed into one flag set and handed to setExportOptions.
    share.setExportOptions(flagsFromText(kExportOptions, options));
    return u"";
}

iastring CIaOsFile::FSExportIsInUse_impl(std::size_t index) { return boolText(m_exports.at(index).isInUse()); }

iastring CIaOsFile::FSExportIsShared_impl(std::size_t index) { return boolText(m_exports.at(index).isShared()); }

// The export's ACL joins m_acls, so aclModifyRights_impl can edit it and FSExportSetACL_impl can
// set it back by handle.
iastring CIaOsFile::FSExportGetACL_impl(std::size_t index) { return m_acls.append(m_exports.at(index).getACL()); }

iastring CIaOsFile::FSExportSetACL_impl(std::size_t index, std::size_t aclIndex) {
    ISyFSExport& share = m_exports.at(index);
    // Any ACL handle in m_acls is accepted, including one read from a node.
    share.setACL(m_acls.at(aclIndex));
    return u"";
}

iastring CIaOsFile::FSExportShare_impl(std::size_t index) {
    m_exports.at(index).share();
    return u"";
}

iastring CIaOsFile::FSExportUnshare_impl(std::size_t index) {
    m_exports.at(index).unshare();
    return u"";
}
