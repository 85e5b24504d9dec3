// CIaOsFile: the file system as script objects. Nodes, paths, iterators, ACLs, streams,
// exports and mounts of the system library are kept in handle tables; each method looks its
// objects up, asks the library once and writes the answer as text.
#pragma once

#include "host/sy/filesystem.h"
#include "osmod/iaxxcfile.h"
#include "osmod/objectmodel.h"

// Overrides the _impl methods of CIaOsFileConnect; each one returns its answer as an iastring.
class CIaOsFile : public CIaOsFileConnect {
public:
    // Declared here; its body is not part of this header.
    CIaOsFile();

protected:
    // ---- nodes (iaxxbfile.cpp)
    iastring newNode_impl(const iastring& nodeName) override;
    // Each FromPath variant takes a handle index in place of a name given as text.
    iastring newNodeFromPath_impl(std::size_t index) override;
    iastring getName_impl(std::size_t index) override;
    iastring getFullName_impl(std::size_t index) override;
    iastring getShortPathName_impl(std::size_t index) override;
    iastring getFullNameNoPath_impl(std::size_t index) override;
    iastring getPath_impl(std::size_t index) override;
    iastring getUNCPath_impl(std::size_t index) override;
    iastring getExtension_impl(std::size_t index) override;
    iastring getParentDirectory_impl(std::size_t index) override;
    iastring isInRootDirectory_impl(std::size_t index) override;
    iastring getSize_impl(std::size_t index) override;
    iastring getTotalSize_impl(std::size_t index) override;
    iastring getTimeStamp_impl(std::size_t index) override;
    // The three times come in the order ctime, mtime, atime, each as a long long.
    iastring setTimeStamp_impl(std::size_t index, long long ctime, long long mtime, long long atime) override;
    iastring getNodeType_impl(const iastring& nodeName) override;
    iastring getNodeTypeFromPath_impl(std::size_t index) override;
    iastring getNodeTypeIndex_impl(std::size_t index) override;
    iastring isExisting_impl(const iastring& nodeName, const iastring& nodeType) override;
    iastring isExistingFromPath_impl(std::size_t index, const iastring& nodeType) override;
    iastring convertToOSPath_impl(const iastring& nodeName) override;
    // The glob pattern may be absent.
    iastring newIterator_impl(std::size_t nodeIndex, const std::optional<iastring>& globPattern) override;
    iastring iteratorIsDone_impl(std::size_t index) override;
    iastring iteratorNext_impl(std::size_t index) override;
    iastring iteratorGet_impl(std::size_t index) override;
    iastring iteratorGetIndex_impl(std::size_t index) override;
    iastring createFile_impl(const iastring& nodeName) override;
    iastring createFileFromPath_impl(std::size_t index) override;
    iastring remove_impl(std::size_t index) override;
    // The target is given as text here; copyFromPath_impl takes it as a second handle. Both take
    // the copy mode as text.
    iastring copy_impl(std::size_t index, const iastring& nodeTarget, const iastring& copyMode) override;
    iastring copyFromPath_impl(std::size_t index, std::size_t nodeTarget, const iastring& copyMode) override;
    iastring move_impl(std::size_t index, const iastring& nodeTarget) override;
    iastring moveFromPath_impl(std::size_t index, std::size_t nodeTarget) override;
    iastring linkGetTarget_impl(std::size_t index) override;
    iastring linkGetTargetPath_impl(std::size_t index) override;
    iastring createLink_impl(const iastring& nodeName, const iastring& linkTarget) override;
    // Both the link and its target are given as handles.
    iastring createLinkFromPath_impl(std::size_t index, std::size_t linkTarget) override;
    iastring createDirectory_impl(const iastring& nodeName) override;
    iastring createDirectoryFromPath_impl(std::size_t index) override;

    // ---- versions (file_version.cpp)
    iastring getVersion_impl(std::size_t index) override;
    iastring getZOLFileVersion_impl(std::size_t index) override;
    // copyACL is the only option a saved version takes.
    iastring saveVersion_impl(std::size_t index, bool copyACL) override;
    iastring revertVersion_impl(std::size_t index) override;
    // Unlike revertVersion_impl, this one names the version to go back to.
    iastring revertToVersion_impl(std::size_t index, long long version) override;

    // ---- paths (file_path.cpp)
    iastring getFSPath_impl(const iastring& path) override;
    iastring isValidPath_impl(const iastring& path) override;
    iastring Node_getPathObject_impl(std::size_t index) override;
    iastring Path_toString_impl(std::size_t index) override;
    iastring Path_toStringOS_impl(std::size_t index) override;
    iastring Path_equals_impl(std::size_t index, std::size_t other) override;
    iastring Path_isAncestorPathOf_impl(std::size_t index, std::size_t other) override;
    iastring Path_getPrefix_impl(std::size_t index) override;
    iastring Path_append_impl(std::size_t index, std::size_t other) override;
    iastring Path_splitIntoParentAndFile_impl(std::size_t index) override;
    iastring Path_getAncestors_impl(std::size_t index) override;
    iastring Path_splitFileName_impl(std::size_t index) override;
    iastring Path_getPathForVersion_impl(std::size_t index, long long version) override;
    iastring Path_getCanonicalPath_impl(std::size_t index) override;
    iastring Path_getStandardPath_impl(std::size_t index) override;
    iastring Path_isAbsolute_impl(std::size_t index) override;
    iastring Path_getAbsolutePath_impl(std::size_t index) override;
    iastring Path_isRootPath_impl(std::size_t index) override;
    iastring Path_getMaxPathLength_impl(std::size_t index) override;
    iastring Path_getMaxComponentNameLength_impl(std::size_t index) override;
    iastring Path_clone_impl(std::size_t index) override;
    iastring Path_concat_impl(std::size_t index, std::size_t other) override;

    // ---- ACLs, modes and owners (file_acl.cpp)
    iastring getACL_impl(std::size_t index) override;
    // The ACL is given by its handle; the mode may be absent.
    iastring setACL_impl(std::size_t index, std::size_t aclIndex, const std::optional<iastring>& mode) override;
    // Takes no argument, so the new ACL belongs to no node when it is made.
    iastring newACL_impl() override;
    iastring aclToString_impl(std::size_t index, const iastring& aclType) override;
    iastring aclModifyRights_impl(std::size_t index, const iastring& aclType, const iastring& rights) override;
    iastring chmod_impl(std::size_t index, const iastring& mode) override;
    iastring getmod_impl(std::size_t index) override;
    iastring getown_impl(std::size_t index) override;
    iastring chown_impl(std::size_t index, const iastring& owner) override;
    iastring getgrp_impl(std::size_t index) override;
    iastring chgrp_impl(std::size_t index, const iastring& group) override;

    // ---- streams (file_stream.cpp)
    iastring newFileStream_impl(std::size_t nodeIndex, const iastring& openMode) override;
    iastring putLine_impl(std::size_t index, const iastring& line) override;
    iastring getLine_impl(std::size_t index) override;
    iastring eof_impl(std::size_t index) override;
    iastring fail_impl(std::size_t index) override;
    iastring rewind_impl(std::size_t index) override;
    iastring close_impl(std::size_t index) override;
    // Built from a stream handle, not from a node.
    iastring newFileStreamIter_impl(std::size_t streamIndex) override;
    iastring streamIterIsDone_impl(std::size_t index) override;
    iastring streamIterNext_impl(std::size_t index) override;
    iastring streamIterGet_impl(std::size_t index) override;

    // ---- exports (file_export.cpp)
    iastring createFSExport_impl(std::size_t index, const iastring& shareName, const iastring& description,
                                 const iastring& options) override;
    iastring newFSExportIter_impl() override;
    iastring FSExportIterIsDone_impl(std::size_t index) override;
    iastring FSExportIterGet_impl(std::size_t index) override;
    iastring FSExportIterNext_impl(std::size_t index) override;
    iastring newFSExport_impl(const iastring& share) override;
    iastring getShareName_impl(std::size_t index) override;
    iastring getFSName_impl(std::size_t index) override;
    iastring getShareDescription_impl(std::size_t index) override;
    iastring getExportOptions_impl(std::size_t index) override;
    iastring setExportOptions_impl(std::size_t index, const iastring& options) override;
    iastring FSExportIsInUse_impl(std::size_t index) override;
    iastring FSExportIsShared_impl(std::size_t index) override;
    iastring FSExportGetACL_impl(std::size_t index) override;
    iastring FSExportSetACL_impl(std::size_t index, std::size_t aclIndex) override;
    iastring FSExportShare_impl(std::size_t index) override;
    iastring FSExportUnshare_impl(std::size_t index) override;

    // ---- mounts (file_mount.cpp)
    iastring getFSMount_impl(std::size_t index) override;
    iastring newFSMountIter_impl() override;
    iastring FSMountIterIsDone_impl(std::size_t index) override;
    iastring FSMountIterGet_impl(std::size_t index) override;
    iastring FSMountIterNext_impl(std::size_t index) override;
    iastring getMountPoint_impl(std::size_t index) override;
    iastring getUsedSpace_impl(std::size_t index) override;
    iastring getFreeSpace_impl(std::size_t index) override;
    iastring getQuota_impl(std::size_t index) override;
    iastring FSMount_getFSName_impl(std::size_t index) override;
    iastring getFSType_impl(std::size_t index) override;
    iastring supportsACLs_impl(std::size_t index) override;
    iastring getMountOptions_impl(std::size_t index) override;
    iastring isInUse_impl(std::size_t index) override;
    iastring isMounted_impl(std::size_t index) override;
    iastring FSMount_getMountPointPathObject_impl(std::size_t index) override;

private:
    // Asks the factory for the file system on every call; no reference is kept in the object.
    ISyFileSystem& fileSystem() { return getSyslibFactory().getFileSystem(); }
    // Builds paths through the same file system object that fileSystem() returns.
    CIaRef<ISyPath> makePath(const iastring& text) { return fileSystem().makePath(text); }
    // The node's streams and stream iterators, and those of every node below it, closed and
    // their handles emptied: before the node is removed or moved away.
    void closeStreamsBelow(const iastring& fullName);
    iastring nodeTypeText(const ISyPath& path);
    // The target is an already built path, not text or a handle.
    iastring moveTo(std::size_t index, const ISyPath& target);

    using CStreamElement = CNamedRefElement<ISyFileStream>;
    using CStreamIterElement = CNamedRefElement<ISyIterator<iastring>>;

    // The tables, in the order the class has always kept them.
    CHandleTable<ISyNode> m_nodes{"node"};
    // Each table is constructed with a short text naming the kind of object it holds.
    CHandleTable<ISyIterator<CIaRef<ISyNode>>> m_nodeIterators{"node iterator"};
    // Only the two stream tables store CNamedRefElement entries; the other tables use their
    // default element type.
    CHandleTable<ISyFileStream, CStreamElement> m_streams{"file stream"};
    CHandleTable<ISyIterator<iastring>, CStreamIterElement> m_streamIterators{"stream iterator"};
    CHandleTable<ISyACL> m_acls{"ACL"};
    CHandleTable<ISyIterator<CIaRef<ISyFSExport>>> m_exportIterators{"export iterator"};
    CHandleTable<ISyFSExport> m_exports{"export"};
    CHandleTable<ISyIterator<CIaRef<ISyFSMount>>> m_mountIterators{"mount iterator"};
    CHandleTable<ISyFSMount> m_mounts{"mount"};
    // Path objects have a table of their own, separate from the nodes.
    CHandleTable<ISyPath> m_paths{"path"};
};
