// CIaOsFile: path objects.
#include "osmod/iaxxbfile.h"

// Keeps path objects in m_paths and answers each request by handle. A path made from text, a
// node's path or a path derived from another is appended, and its handle is returned as text;
// queries look up one or two handles and return text, a number or a boolean word. Derived paths
// (parent, ancestors, versions, canonical, standard, absolute, clone, concatenation) become new
// entries, while Path_append_impl changes the path at its first handle in place. Where a derived
// path cannot be given, the answer is "-1" instead of a handle, and answers with several parts are
// built by recordString or listString.
iastring CIaOsFile::getFSPath_impl(const iastring& path) { return m_paths.append(makePath(path)); }

iastring CIaOsFile::isValidPath_impl(const iastring& path) { return boolText(fileSystem().isValidPath(path)); }

iastring CIaOsFile::Node_getPathObject_impl(std::size_t index) { return m_paths.append(m_nodes.at(index).getPath()); }

iastring CIaOsFile::Path_toString_impl(std::size_t index) { return m_paths.at(index).toString(); }

iastring CIaOsFile::Path_toStringOS_impl(std::size_t index) { return m_paths.at(index).toStringOS(); }

iastring CIaOsFile::Path_equals_impl(std::size_t index, std::size_t other) {
    return boolText(m_paths.at(index).equals(m_paths.at(other)));
}

iastring CIaOsFile::Path_isAncestorPathOf_impl(std::size_t index, std::size_t other) {
    return boolText(m_paths.at(index).isAncestorPathOf(m_paths.at(other)));
}

iastring CIaOsFile::Path_getPrefix_impl(std::size_t index) { return m_paths.at(index).getPrefix(); }

iastring CIaOsFile::Path_append_impl(std::size_t index, std::size_t other) {
    ISyPath& path = m_paths.at(index);
    path.append(m_paths.at(other));
    return u"";
}

iastring CIaOsFile::Path_splitIntoParentAndFile_impl(std::size_t index) {
    ISyPath& path = m_paths.at(index);
    // A path without a file name is not split: fileName is empty and parent is the same handle, so
    // handle 3 gives parent "3" and no new entry.
    if (!path.hasFileName()) return recordString({{u"fileName", u""}, {u"parent", long_to_iastring(static_cast<long long>(index))}});
    iastring fileName = path.getFileName();
    return recordString({{u"fileName", fileName}, {u"parent", m_paths.append(path.getParent())}});
}

iastring CIaOsFile::Path_getAncestors_impl(std::size_t index) {
    iastringlist handles;
    // Each ancestor gets its own handle, listed in the order the iterator gives them.
    for (auto it = m_paths.at(index).getAncestors(); !it->isDone(); it->next()) handles.push_back(m_paths.append(it->get()));
    return listString(handles);
}

iastring CIaOsFile::Path_splitFileName_impl(std::size_t index) {
    ISyPath& path = m_paths.at(index);
    iastring name, extension;
    long version = 0;
    // Without a file name, the record holds an empty name and extension and version "0".
    if (path.hasFileName()) path.splitFileName(name, version, extension);
    return recordString({{u"extension", extension}, {u"name", name}, {u"version", long_to_iastring(version)}});
}

iastring CIaOsFile::Path_getPathForVersion_impl(std::size_t index, long long version) {
    // The version is narrowed from long long to long before the path is asked.
    return m_paths.append(m_paths.at(index).getPathForVersion(static_cast<long>(version)));
}

// The canonical and the standard form are given where the path's node can be resolved.
iastring CIaOsFile::Path_getCanonicalPath_impl(std::size_t index) {
    ISyPath& path = m_paths.at(index);
    return path.canGetCanonicalPath() ? m_paths.append(path.getCanonicalPath()) : u"-1";
}

iastring CIaOsFile::Path_getStandardPath_impl(std::size_t index) {
    ISyPath& path = m_paths.at(index);
    return path.canGetCanonicalPath() ? m_paths.append(path.getStandardPath()) : u"-1";
}

iastring CIaOsFile::Path_isAbsolute_impl(std::size_t index) { return boolText(m_paths.at(index).isAbsolute()); }

iastring CIaOsFile::Path_getAbsolutePath_impl(std::size_t index) {
    ISyPath& path = m_paths.at(index);
    // Guarded by canGetAbsolutePath, so "-1" means the absolute form cannot be made.
    return path.canGetAbsolutePath() ? m_paths.append(path.getAbsolutePath()) : u"-1";
}

iastring CIaOsFile::Path_isRootPath_impl(std::size_t index) { return boolText(m_paths.at(index).isRootPath()); }

iastring CIaOsFile::Path_getMaxPathLength_impl(std::size_t index) {
    return long_to_iastring(m_paths.at(index).getMaxPathLength());
}

iastring CIaOsFile::Path_getMaxComponentNameLength_impl(std::size_t index) {
    return long_to_iastring(m_paths.at(index).getMaxComponentNameLength());
}

iastring CIaOsFile::Path_clone_impl(std::size_t index) { return m_paths.append(m_paths.at(index).clone()); }

iastring CIaOsFile::Path_concat_impl(std::size_t index, std::size_t other) {
    // Unlike Path_append_impl, the combination is a new entry with its own handle.
    return m_paths.append(m_paths.at(index).concat(m_paths.at(other)));
}
