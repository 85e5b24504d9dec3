// The Windows calls of the file objects, on POSIX: each answers what the Windows call
// answers for the same question, through the system library.
#pragma once

#include <map>

#include "host/sy/filesystem.h"

namespace platform {

// GetShortPathNameW: POSIX names have no short form; the name itself.
iastring shortPathName(const iastring& fullName);

// WNetGetUniversalNameW: for a node on a network mount its remote form from the mount table
// ("server:/export/rest", "//server/share/rest"); false where Windows answers that the
// drive is not connected to the network.
bool universalName(ISyFileSystem& fs, const iastring& osPath, iastring& remote);

// GetFullPathNameW: the absolute form of the path.
iastring fullPathName(ISyFileSystem& fs, const iastring& osPath);
// GetVolumePathNameW: the mount point of the file system that holds the path, ending in "/".
iastring volumePathName(ISyFileSystem& fs, const iastring& fullPath);
// GetVolumeInformationW's FS_PERSISTENT_ACLS: the file system there keeps POSIX ACLs.
bool volumeKeepsACLs(ISyFileSystem& fs, const iastring& volumePath);

// GetFileVersionInfoW and VerQueryValueW: the string table `block` ("040704b0") of the
// file's PE version resource; false when the file has no resource or no such table.
bool versionStrings(ISyFileSystem& fs, const iastring& path, const iastring& block,
                    std::map<iastring, iastring>& strings);

}  // namespace platform
