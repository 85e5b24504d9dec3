/*
 * Checks a directory name typed into an input screen field. It first rejects an empty name, a name
 * with a blank, and a name that is not absolute, and only then asks the file system. A name that
 * does not exist yet is accepted. A name that runs through a file, or names a non-directory, is
 * rejected. An existing directory passes only when its listing is empty, and other file-system
 * errors are rethrown to the caller.
 */
#include "osmod/iaxxbckno1.h"

#include <cerrno>

#include "host/sy/filesystem.h"
#include "host/sy/sysinfo.h"

bool CIaOsCheckNode::isAbsoluteName(const iastring& dir) {
    KTRACE(logBook());
    // On Windows a drive letter as second character or a leading pair of either slash counts as
    // absolute; elsewhere only a leading '/' does, read without a size check, so checkValue
    // rejects "" first.
    if (stringStartsWith(getSyslibFactory().getSystemInfo().osName(), u"Windows"))
        return (dir.size() > 1 && dir[1] == u':') || stringStartsWith(dir, u"//") || stringStartsWith(dir, u"\\\\");
    return dir[0] == u'/';
}

CFieldVerdict CIaOsCheckNode::checkValue(const IScreenField& field) {
    KTRACE(logBook());
    const iastring dir = field.value();
    if (dir.empty()) return CFieldVerdict::reject(u"osmod.check.emptyDirName");
    if (dir.find(u' ') != iastring::npos) return CFieldVerdict::reject(u"ind-rel.ind-os.ind-db.Jexor.NoWhiteSpaces");
    if (!isAbsoluteName(dir)) return CFieldVerdict::reject(u"ind-rel.ind-os.ind-db.Jexor.NotInRootDir");

    ISyFileSystem& fs = getSyslibFactory().getFileSystem();
    CIaRef<ISyNode> node;
    try {
        node = fs.getNode(*fs.makePath(dir));
    } catch (const ESyException& e) {
        // A directory that is not there yet is one the installation can make; a name that
        // runs through a file never becomes one.
        if (e.error() == ENOENT) {
            logBook().log(u"The directory " + dir + u" does not exist yet.", __LINE__);
            return CFieldVerdict::accept();
        }
        if (e.error() == ENOTDIR) return CFieldVerdict::reject(u"ind-rel.ind-os.ind-db.Jexor.NotADirectory");
        throw;
    }
    if (node->getType() != NT_DIRECTORY) return CFieldVerdict::reject(u"ind-rel.ind-os.ind-db.Jexor.NotADirectory");
    auto children = refCast<ISyDirectory>(node)->getChildren(u"*", true);
    // The listing asks for every child with "*"; an iterator that is not done at once means at
    // least one entry exists.
    if (!children->isDone()) return CFieldVerdict::reject(u"ind-rel.ind-os.ind-db.Jexor.DirNotEmpty");
    return CFieldVerdict::accept();
}
