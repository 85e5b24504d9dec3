// Binding of CIaOsFile: file and path objects, ACLs, streams, exports and mounts.
#pragma once

#include "osmod/iaxxhmodif.h"

// index is a node handle in node methods, a path handle in Path_* and *FromPath methods and
// the handle of the method's own object kind elsewhere; other is a path handle.
#define CIAOSFILE_METHODS(X)                                                                        \
    X(newNode, PARAMS, (str, nodeName))                                                             \
    X(newNodeFromPath, PARAMS, (handle, index))                                                     \
    X(getName, PARAMS, (handle, index))                                                             \
    X(getFullName, PARAMS, (handle, index))                                                         \
    X(getShortPathName, PARAMS, (handle, index))                                                    \
    X(getFullNameNoPath, PARAMS, (handle, index))                                                   \
    X(getPath, PARAMS, (handle, index))                                                             \
    X(getUNCPath, PARAMS, (handle, index))                                                          \
    X(getExtension, PARAMS, (handle, index))                                                        \
    X(getVersion, PARAMS, (handle, index))                                                          \
    X(getZOLFileVersion, PARAMS, (handle, index))                                                   \
    X(getParentDirectory, PARAMS, (handle, index))                                                  \
    X(saveVersion, PARAMS_CHANGE, (handle, index), (bool, copyACL))                                 \
    X(revertVersion, PARAMS_CHANGE, (handle, index))                                                \
    X(revertToVersion, PARAMS_CHANGE, (handle, index), (long, version))                             \
    X(isInRootDirectory, PARAMS, (handle, index))                                                   \
    X(getSize, PARAMS, (handle, index))                                                             \
    X(getTotalSize, PARAMS, (handle, index))                                                        \
    X(getTimeStamp, PARAMS, (handle, index))                                                        \
    X(setTimeStamp, PARAMS_CHANGE, (handle, index), (long, ctime), (long, mtime), (long, atime))    \
    X(getACL, PARAMS, (handle, index))                                                              \
    X(setACL, PARAMS_CHANGE, (handle, index), (handle, aclIndex), (opt, mode))                      \
    X(newACL, PARAMS)                                                                               \
    X(aclToString, PARAMS, (handle, index), (req, aclType))                                         \
    X(aclModifyRights, PARAMS, (handle, index), (req, aclType), (str, rights))                      \
    X(getNodeType, PARAMS, (str, nodeName))                                                         \
    X(getNodeTypeFromPath, PARAMS, (handle, index))                                                 \
    X(getNodeTypeIndex, PARAMS, (handle, index))                                                    \
    X(isExisting, PARAMS, (str, nodeName), (req, nodeType))                                         \
    X(isExistingFromPath, PARAMS, (handle, index), (req, nodeType))                                 \
    X(convertToOSPath, PARAMS, (str, nodeName))                                                     \
    X(newIterator, PARAMS, (handle, nodeIndex), (opt, globPattern))                                 \
    X(iteratorIsDone, PARAMS, (handle, index))                                                      \
    X(iteratorNext, PARAMS, (handle, index))                                                        \
    X(iteratorGet, PARAMS, (handle, index))                                                         \
    X(iteratorGetIndex, PARAMS, (handle, index))                                                    \
    X(createFile, PARAMS_CHANGE, (str, nodeName))                                                   \
    X(createFileFromPath, PARAMS_CHANGE, (handle, index))                                           \
    X(remove, PARAMS_CHANGE, (handle, index))                                                       \
    X(copy, PARAMS_CHANGE, (handle, index), (str, nodeTarget), (req, copyMode))                     \
    X(copyFromPath, PARAMS_CHANGE, (handle, index), (handle, nodeTarget), (req, copyMode))          \
    X(move, PARAMS_CHANGE, (handle, index), (str, nodeTarget))                                      \
    X(moveFromPath, PARAMS_CHANGE, (handle, index), (handle, nodeTarget))                           \
    X(linkGetTarget, PARAMS, (handle, index))                                                       \
    X(linkGetTargetPath, PARAMS, (handle, index))                                                   \
    X(createLink, PARAMS_CHANGE, (str, nodeName), (str, linkTarget))                                \
    X(createLinkFromPath, PARAMS_CHANGE, (handle, index), (handle, linkTarget))                     \
    X(createDirectory, PARAMS_CHANGE, (str, nodeName))                                              \
    X(createDirectoryFromPath, PARAMS_CHANGE, (handle, index))                                      \
    X(chmod, PARAMS_CHANGE, (handle, index), (req, mode))                                           \
    X(getmod, PARAMS, (handle, index))                                                              \
    X(getown, PARAMS, (handle, index))                                                              \
    X(chown, PARAMS_CHANGE, (handle, index), (req, owner))                                          \
    X(getgrp, PARAMS, (handle, index))                                                              \
    X(chgrp, PARAMS_CHANGE, (handle, index), (req, group))                                          \
    X(newFileStream, PARAMS, (handle, nodeIndex), (req, openMode))                                  \
    X(putLine, PARAMS_CHANGE, (handle, index), (str, line))                                         \
    X(getLine, PARAMS, (handle, index))                                                             \
    X(eof, PARAMS, (handle, index))                                                                 \
    X(fail, PARAMS, (handle, index))                                                                \
    X(rewind, PARAMS, (handle, index))                                                              \
    X(close, PARAMS, (handle, index))                                                               \
    X(newFileStreamIter, PARAMS, (handle, streamIndex))                                             \
    X(streamIterIsDone, PARAMS, (handle, index))                                                    \
    X(streamIterNext, PARAMS, (handle, index))                                                      \
    X(streamIterGet, PARAMS, (handle, index))                                                       \
    X(createFSExport, PARAMS_CHANGE, (handle, index), (str, shareName), (str, description), (req, options)) \
    X(newFSExportIter, PARAMS)                                                                      \
    X(FSExportIterIsDone, PARAMS, (handle, index))                                                  \
    X(FSExportIterGet, PARAMS, (handle, index))                                                     \
    X(FSExportIterNext, PARAMS, (handle, index))                                                    \
    X(newFSExport, PARAMS, (str, share))                                                            \
    X(getShareName, PARAMS, (handle, index))                                                        \
    X(getFSName, PARAMS, (handle, index))                                                           \
    X(getShareDescription, PARAMS, (handle, index))                                                 \
    X(getExportOptions, PARAMS, (handle, index))                                                    \
    X(setExportOptions, PARAMS_CHANGE, (handle, index), (req, options))                             \
    X(FSExportIsInUse, PARAMS, (handle, index))                                                     \
    X(FSExportIsShared, PARAMS, (handle, index))                                                    \
    X(FSExportGetACL, PARAMS, (handle, index))                                                      \
    X(FSExportSetACL, PARAMS_CHANGE, (handle, index), (handle, aclIndex))                           \
    X(FSExportShare, PARAMS_CHANGE, (handle, index))                                                \
    X(FSExportUnshare, PARAMS_CHANGE, (handle, index))                                              \
    X(getFSMount, PARAMS, (handle, index))                                                          \
    X(newFSMountIter, PARAMS)                                                                       \
    X(FSMountIterIsDone, PARAMS, (handle, index))                                                   \
    X(FSMountIterGet, PARAMS, (handle, index))                                                      \
    X(FSMountIterNext, PARAMS, (handle, index))                                                     \
    X(getMountPoint, PARAMS, (handle, index))                                                       \
    X(getUsedSpace, PARAMS, (handle, index))                                                        \
    X(getFreeSpace, PARAMS, (handle, index))                                                        \
    X(getQuota, PARAMS, (handle, index))                                                            \
    X(FSMount_getFSName, PARAMS, (handle, index))                                                   \
    X(getFSType, PARAMS, (handle, index))                                                           \
    X(supportsACLs, PARAMS, (handle, index))                                                        \
    X(getMountOptions, PARAMS, (handle, index))                                                     \
    X(isInUse, PARAMS, (handle, index))                                                             \
    X(isMounted, PARAMS, (handle, index))                                                           \
    X(FSMount_getMountPointPathObject, PARAMS, (handle, index))                                     \
    X(getFSPath, PARAMS, (str, path))                                                               \
    X(isValidPath, PARAMS, (str, path))                                                             \
    X(Node_getPathObject, PARAMS, (handle, index))                                                  \
    X(Path_toString, PARAMS, (handle, index))                                                       \
    X(Path_toStringOS, PARAMS, (handle, index))                                                     \
    X(Path_equals, PARAMS, (handle, index), (handle, other))                                        \
    X(Path_isAncestorPathOf, PARAMS, (handle, index), (handle, other))                              \
    X(Path_getPrefix, PARAMS, (handle, index))                                                      \
    X(Path_append, PARAMS, (handle, index), (handle, other))                                        \
    X(Path_splitIntoParentAndFile, PARAMS, (handle, index))                                         \
    X(Path_getAncestors, PARAMS, (handle, index))                                                   \
    X(Path_splitFileName, PARAMS, (handle, index))                                                  \
    X(Path_getPathForVersion, PARAMS, (handle, index), (long, version))                             \
    X(Path_getCanonicalPath, PARAMS, (handle, index))                                               \
    X(Path_getStandardPath, PARAMS, (handle, index))                                                \
    X(Path_isAbsolute, PARAMS, (handle, index))                                                     \
    X(Path_getAbsolutePath, PARAMS, (handle, index))                                                \
    X(Path_isRootPath, PARAMS, (handle, index))                                                     \
    X(Path_getMaxPathLength, PARAMS, (handle, index))                                               \
    X(Path_getMaxComponentNameLength, PARAMS, (handle, index))                                      \
    X(Path_clone, PARAMS, (handle, index))                                                          \
    X(Path_concat, PARAMS, (handle, index), (handle, other))
// Binds CIaOsFile under the name iaxxcfile with every entry of CIAOSFILE_METHODS. Each entry gives
// a method, its kind and its parameters as (type, name) pairs, typed str, handle, long, bool, req
// or opt. Entries that write, such as createFile, remove, copy, move, setACL, chmod, chown,
// putLine, saveVersion and the export share calls, are tagged PARAMS_CHANGE. Readers, iterator
// steps, newFileStream, rewind and close stay PARAMS. newACL, newFSExportIter and newFSMountIter
// take no parameters, and string and path forms come in pairs such as copy and copyFromPath.
KESTRUM_CONNECT(CIaOsFile, u"iaxxcfile", CIAOSFILE_METHODS)
