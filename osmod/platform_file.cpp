/*
 * Implements the platform file calls on an ISyFileSystem: each builds an ISyPath from the text
 * with makePath and asks the file system, or the mount that holds the path, for the answer.
 */
#include "osmod/platform_file.h"

namespace platform {

// There is no short form to compute, so the name comes back unchanged.
iastring shortPathName(const iastring& fullName) { return fullName; }

bool universalName(ISyFileSystem& fs, const iastring& osPath, iastring& remote) {
    return fs.getRemoteName(*fs.makePath(osPath), remote);
}

iastring fullPathName(ISyFileSystem& fs, const iastring& osPath) {
    return fs.makePath(osPath)->getAbsolutePath()->toString();
}

iastring volumePathName(ISyFileSystem& fs, const iastring& fullPath) {
    iastring volume = fs.getMount(*fs.makePath(fullPath))->getMountPoint()->toString();
    // A trailing slash is added when missing: "/mnt/data" becomes "/mnt/data/", and an empty mount
    // point becomes "/".
    if (volume.empty() || volume.back() != u'/') volume += u'/';
    return volume;
}

bool volumeKeepsACLs(ISyFileSystem& fs, const iastring& volumePath) {
    return fs.getMount(*fs.makePath(volumePath))->supportsACLs();
}

bool versionStrings(ISyFileSystem& fs, const iastring& path, const iastring& block,
                    std::map<iastring, iastring>& strings) {
    try {
        CSyVersionInfo info = fs.getVersionInfo(*fs.makePath(path));
        auto it = info.strings.find(block);
        if (it == info.strings.end()) return false;
        // The whole string table of that block replaces whatever `strings` held; on false it is
        // left untouched.
        strings = it->second;
        return true;
    } catch (const ESyException&) {
        return false;  // no resource, or a file that cannot be read: no version data
    }
}

}  // namespace platform
