// The newer-file test of COPYIFNEWER, by the files' PE version resources.
#include "osmod/iaxxbnodes.h"
#include "osmod/objectmodel.h"

// Reads the file's version resource and stores its high 32-bit half in `major` and its low half in
// `minor`. Both are written only on success. A failure logs a warning under the name
// GetFileVersionInfoSize with the error code and returns false.
bool getFileVersion(CModuleLogBook& book, ISyFileSystem& fs, const iastring& path, unsigned long& major,
                    unsigned long& minor) {
    try {
        CSyVersionInfo info = fs.getVersionInfo(*fs.makePath(path));
        major = info.fileVersionMS;
        minor = info.fileVersionLS;
        book.log(path + u" has Version " + long_to_iastring(major) + u"." + long_to_iastring(minor), __LINE__);
        return true;
    } catch (const ESyException& e) {
        // Reported as a warning: the file then simply has no version.
        logSystemError(book, KIND_WARNING, u"GetFileVersionInfoSize", __LINE__, e.error(), path);
        return false;
    }
}

// A missing version on either side counts as newer, so such files are always copied. Otherwise the
// high halves are compared first, and the low halves only when the high halves are equal. For
// example, 2.0 over 1.9 is newer by major, while 1.5 against 1.5 is not newer, because equal
// versions are not copied.
bool isNewer(CModuleLogBook& book, ISyFileSystem& fs, const iastring& source, const iastring& destination) {
    unsigned long srcMajor = 0, srcMinor = 0, dstMajor = 0, dstMinor = 0;
    if (!getFileVersion(book, fs, source, srcMajor, srcMinor)) {
        book.log(source + u" is not a dll.", __LINE__);
        return true;
    }
    if (!getFileVersion(book, fs, destination, dstMajor, dstMinor)) {
        book.log(destination + u" is not a dll.", __LINE__);
        return true;
    }
    // Logs which half decided the result and returns true, so each branch that finds the source
    // newer ends in one call.
    auto newer = [&](const char16_t* what, unsigned long a, unsigned long b) {
        book.log(source + u"(" + what + u": " + long_to_iastring(a) + u") is newer than " + destination + u"(" + what + u": " +
                     long_to_iastring(b) + u")",
                 __LINE__);
        return true;
    };
    if (srcMajor > dstMajor) return newer(u"major", srcMajor, dstMajor);
    if (srcMajor == dstMajor && srcMinor > dstMinor) return newer(u"minor", srcMinor, dstMinor);
    book.log(source + u" is not newer than " + destination, __LINE__);
    return false;
}
