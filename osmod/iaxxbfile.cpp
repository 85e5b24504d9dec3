// CIaOsFile: nodes, their iterators, creation, copies, moves, links and removals.
#include "osmod/iaxxbfile.h"

#include <sstream>

#include "osmod/platform_file.h"

namespace {

// Names through which enumToText and enumFromText in this file convert node types via kNodeType.
constexpr CEnumName<eNodeType> kNodeTypeNames[] = {
    {NT_UNKNOWN, u"UNKNOWN"}, {NT_DIRECTORY, u"DIRECTORY"}, {NT_FILE, u"FILE"},   {NT_LINK, u"LINK"},
    {NT_CHARACTER, u"CHARACTER"}, {NT_BLOCK, u"BLOCK"},   {NT_FIFO, u"FIFO"}, {NT_SOCKET, u"SOCKET"},
};
constexpr CEnumTable<eNodeType> kNodeType{u"eNodeType", kNodeTypeNames};

// Copy modes; flagsFromText combines the names in a copyMode text into one unsigned value that
// copy and copyFromPath pass to the library.
constexpr CEnumName<unsigned> kCopyModeNames[] = {
    {CM_MISSING, u"MISSING"},         {CM_EXISTING, u"EXISTING"},     {CM_TIMESTAMP, u"TIMESTAMP"},
    {CM_VERSION, u"VERSION"},         {CM_NONRECURSIVE, u"NONRECURSIVE"}, {CM_WITHREBOOT, u"WITHREBOOT"},
    {CM_INSTALLDLL, u"INSTALLDLL"},
};
constexpr CEnumTable<unsigned> kCopyMode{u"eCopyMode", kCopyModeNames};

// Megabytes in the general format with 30 significant digits, trailing zeros dropped.
iastring sizeText(const ISySize& size) {
    std::ostringstream out;
    // In the default float format, precision 30 gives up to 30 significant digits without trailing
    // zeros: 1.5 prints "1.5" and 2.0 prints "2".
    out.precision(30);
    out << size.megabytes();
    return quillon::fromUtf8(out.str());
}

// The name itself or a name below it: "/a/b" holds "/a/b/c" but not "/a/bc".
bool isAtOrBelow(const iastring& name, const iastring& fullName) {
    if (!stringStartsWith(name, fullName)) return false;
    // For "/a/bc" against "/a/b" the prefix matches and the sizes differ, but name[4] is 'c', so
    // false; a fullName ending in '/' such as "/a/" holds "/a/x" at once.
    return name.size() == fullName.size() || (!fullName.empty() && fullName.back() == u'/') || name[fullName.size()] == u'/';
}

}  // namespace

CIaOsFile::CIaOsFile() { KTRACE(logBook()); }

// ---- node objects ------------------------------------------------------------------------

iastring CIaOsFile::newNode_impl(const iastring& nodeName) {
    // The name is looked up at once and the node stored; the returned text is the handle the
    // index-based calls below use.
    return m_nodes.append(fileSystem().getNode(*makePath(nodeName)));
}

// As newNode, but from a path handle in m_paths, such as one made by linkGetTargetPath.
iastring CIaOsFile::newNodeFromPath_impl(std::size_t index) { return m_nodes.append(fileSystem().getNode(m_paths.at(index))); }

iastring CIaOsFile::getName_impl(std::size_t index) { return m_nodes.at(index).getName(); }

iastring CIaOsFile::getFullName_impl(std::size_t index) { return m_nodes.at(index).getFullName(); }

iastring CIaOsFile::getShortPathName_impl(std::size_t index) {
    return platform::shortPathName(m_nodes.at(index).getFullName());
}

// Answers the same as getName_impl: the node's own name.
iastring CIaOsFile::getFullNameNoPath_impl(std::size_t index) { return m_nodes.at(index).getName(); }

iastring CIaOsFile::getPath_impl(std::size_t index) { return m_nodes.at(index).getPath()->toString(); }

iastring CIaOsFile::getUNCPath_impl(std::size_t index) {
    const iastring full = m_nodes.at(index).getFullName();
    const iastring os = fileSystem().toOSPath(full);
    iastring remote;
    // The OS form of the name is asked for its network form; when universalName reports false, the
    // full internal name is answered instead.
    bool onNetwork = portedCall(logBook(), u"WNetGetUniversalName()", __LINE__, os,
                                [&] { return platform::universalName(fileSystem(), os, remote); });
    if (onNetwork) return remote;
    logBook().log(u"Drive for node '" + os + u"' is not connected. Returning path.", __LINE__);
    return full;
}

iastring CIaOsFile::getExtension_impl(std::size_t index) { return m_nodes.at(index).getExtension(); }

iastring CIaOsFile::getParentDirectory_impl(std::size_t index) { return m_nodes.at(index).getParent()->getFullName(); }

iastring CIaOsFile::isInRootDirectory_impl(std::size_t index) { return boolText(m_nodes.at(index).isInRootDirectory()); }

iastring CIaOsFile::getSize_impl(std::size_t index) { return sizeText(*m_nodes.at(index).getSize()); }

iastring CIaOsFile::getTotalSize_impl(std::size_t index) {
    ISyNode& node = m_nodes.at(index);
    // A non-directory answers its own size; only a directory, reached as ISyDirectory, answers its
    // total size.
    if (node.getType() != NT_DIRECTORY) return sizeText(*node.getSize());
    return sizeText(*m_nodes.as<ISyDirectory>(index, "directory").getTotalSize());
}

iastring CIaOsFile::getTimeStamp_impl(std::size_t index) {
    auto t = m_nodes.at(index).getTimeStamps();
    // The three stamps as "[creation,modification,access]", the order setTimeStamp takes them in.
    return u"[" + long_to_iastring(t->get(ISyTimeStamps::CREATION)) + u"," +
           long_to_iastring(t->get(ISyTimeStamps::MODIFICATION)) + u"," + long_to_iastring(t->get(ISyTimeStamps::ACCESS)) +
           u"]";
}

iastring CIaOsFile::setTimeStamp_impl(std::size_t index, long long ctime, long long mtime, long long atime) {
    ISyNode& node = m_nodes.at(index);
    auto t = node.getTimeStamps();
    t->set(ISyTimeStamps::CREATION, ctime);
    t->set(ISyTimeStamps::MODIFICATION, mtime);
    t->set(ISyTimeStamps::ACCESS, atime);
    // What the library logs while storing is a warning here, not an error.
    CUseTypeMapping mapping(logBook(), KIND_ERROR, KIND_WARNING);
    node.setTimeStamps(*t);
    return u"true";
}

// ---- types and existence -----------------------------------------------------------------

iastring CIaOsFile::nodeTypeText(const ISyPath& path) {
    eNodeType type = NT_UNKNOWN;
    // A name that does not exist reads as UNKNOWN instead of failing, since existence is checked
    // before the node is fetched.
    if (fileSystem().exists(path, NT_UNKNOWN)) type = fileSystem().getNode(path)->getType();
    return enumToText(logBook(), kNodeType, type);
}

iastring CIaOsFile::getNodeType_impl(const iastring& nodeName) { return nodeTypeText(*makePath(nodeName)); }

iastring CIaOsFile::getNodeTypeFromPath_impl(std::size_t index) { return nodeTypeText(m_paths.at(index)); }

iastring CIaOsFile::getNodeTypeIndex_impl(std::size_t index) {
    return enumToText(logBook(), kNodeType, m_nodes.at(index).getType());
}

iastring CIaOsFile::isExisting_impl(const iastring& nodeName, const iastring& nodeType) {
    // The type text goes through kNodeType; "UNKNOWN" becomes NT_UNKNOWN, the value nodeTypeText
    // passes to ask whether anything exists at all.
    eNodeType type = enumFromText(logBook(), kNodeType, nodeType);
    return boolText(fileSystem().exists(*makePath(nodeName), type));
}

iastring CIaOsFile::isExistingFromPath_impl(std::size_t index, const iastring& nodeType) {
    eNodeType type = enumFromText(logBook(), kNodeType, nodeType);
    return boolText(fileSystem().exists(m_paths.at(index), type));
}

// The text is converted directly, without making a path first as the other name-taking calls do.
iastring CIaOsFile::convertToOSPath_impl(const iastring& nodeName) { return fileSystem().toOSPath(nodeName); }

// ---- directory iterators -----------------------------------------------------------------

iastring CIaOsFile::newIterator_impl(std::size_t nodeIndex, const std::optional<iastring>& globPattern) {
    // A handle that is not a directory fails in as<>; without a pattern every child ("*") is
    // listed.
    auto& dir = m_nodes.as<ISyDirectory>(nodeIndex, "directory");
    return m_nodeIterators.append(dir.getChildren(globPattern.value_or(u"*"), true));
}

iastring CIaOsFile::iteratorIsDone_impl(std::size_t index) { return iterIsDone(m_nodeIterators, index); }

iastring CIaOsFile::iteratorNext_impl(std::size_t index) { return iterNext(m_nodeIterators, index); }

// Answers the current child's name without storing a node; iteratorGetIndex stores it in m_nodes
// instead.
iastring CIaOsFile::iteratorGet_impl(std::size_t index) { return m_nodeIterators.at(index).get()->getName(); }

iastring CIaOsFile::iteratorGetIndex_impl(std::size_t index) { return iterAppendCurrent(m_nodeIterators, index, m_nodes); }

// ---- creation ----------------------------------------------------------------------------

iastring CIaOsFile::createFile_impl(const iastring& nodeName) {
    fileSystem().createFile(*makePath(nodeName));
    // Returns the name it was given, not a handle; the FromPath variant below stores the new node
    // and returns its handle.
    return nodeName;
}

iastring CIaOsFile::createFileFromPath_impl(std::size_t index) { return m_nodes.append(fileSystem().createFile(m_paths.at(index))); }

iastring CIaOsFile::createDirectory_impl(const iastring& nodeName) {
    fileSystem().createDirectory(*makePath(nodeName));
    return nodeName;
}

iastring CIaOsFile::createDirectoryFromPath_impl(std::size_t index) {
    return m_nodes.append(fileSystem().createDirectory(m_paths.at(index)));
}

iastring CIaOsFile::createLink_impl(const iastring& nodeName, const iastring& linkTarget) {
    auto link = makePath(nodeName);
    // The target must exist already, since it is fetched as a node before the link is made.
    auto target = fileSystem().getNode(*makePath(linkTarget));
    fileSystem().createLink(*link, *target);
    return nodeName;
}

iastring CIaOsFile::createLinkFromPath_impl(std::size_t index, std::size_t linkTarget) {
    ISyPath& link = m_paths.at(index);
    return m_nodes.append(fileSystem().createLink(link, m_nodes.at(linkTarget)));
}

// ---- links -------------------------------------------------------------------------------

iastring CIaOsFile::linkGetTarget_impl(std::size_t index) { return m_nodes.as<ISyLink>(index, "link").getTargetText(); }

iastring CIaOsFile::linkGetTargetPath_impl(std::size_t index) {
    // The target text becomes a new handle in m_paths, usable by the FromPath calls.
    return m_paths.append(makePath(m_nodes.as<ISyLink>(index, "link").getTargetText()));
}

// ---- removal, copies and moves -----------------------------------------------------------

void CIaOsFile::closeStreamsBelow(const iastring& fullName) {
    // Iterators and streams on the node or anything below it are let go before it is removed or
    // moved; iterators are only dropped, streams are also closed.
    for (auto& e : m_streamIterators)
        if (e.ref && isAtOrBelow(e.fullName, fullName)) e = {};
    for (auto& e : m_streams) {
        if (!e.ref || !isAtOrBelow(e.fullName, fullName)) continue;
        CIaRef<ISyFileStream> stream = std::exchange(e, {}).ref;  // the handle is dead even if close fails
        stream->close();
    }
}

iastring CIaOsFile::remove_impl(std::size_t index) {
    ISyNode& node = m_nodes.at(index);
    // Streams go first, and the handle is cleared only once remove returns; a remove that throws
    // leaves the handle in place.
    closeStreamsBelow(node.getFullName());
    node.remove();
    m_nodes.clear(index);
    return u"ok";
}

iastring CIaOsFile::copy_impl(std::size_t index, const iastring& nodeTarget, const iastring& copyMode) {
    ISyNode& node = m_nodes.at(index);
    // copyMode may combine several kCopyMode names, and the GUI is handed to the library's copy.
    unsigned mode = flagsFromText(kCopyMode, copyMode);
    return boolText(node.copy(*makePath(nodeTarget), mode, &getGui()));
}

iastring CIaOsFile::copyFromPath_impl(std::size_t index, std::size_t nodeTarget, const iastring& copyMode) {
    ISyNode& node = m_nodes.at(index);
    ISyPath& target = m_paths.at(nodeTarget);
    return boolText(node.copy(target, flagsFromText(kCopyMode, copyMode), &getGui()));
}

iastring CIaOsFile::moveTo(std::size_t index, const ISyPath& target) {
    ISyNode& node = m_nodes.at(index);
    closeStreamsBelow(node.getFullName());
    // The handle stays at its index after the move; only remove clears a handle.
    node.move(target);
    return u"ok";
}

iastring CIaOsFile::move_impl(std::size_t index, const iastring& nodeTarget) {
    m_nodes.at(index);  // a bad handle is reported before the target text is looked at
    return moveTo(index, *makePath(nodeTarget));
}

iastring CIaOsFile::moveFromPath_impl(std::size_t index, std::size_t nodeTarget) {
    // As in move_impl, the node handle is checked before the target path handle.
    m_nodes.at(index);
    return moveTo(index, m_paths.at(nodeTarget));
}
