// Replacing a file's content so that a crash leaves the old or the new file, never half.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace syslib {

// What a file that does not exist yet is created with: newFileMode as given (system
// databases, whose modes are fixed), or less the process umask (files a script names).
enum class eNewFileUmask { ignore, apply };

// Writes the content to a fresh file (O_EXCL) beside the path, or beside its real path
// when it is a link, which stays a link; gives it the old file's owner, mode and ACL;
// flushes it, renames it over the old one and flushes the directory. The owner is kept
// as far as we may: a caller that is not root keeps its own ids. Nothing is written from
// a copy of the content, so a secret stays in the caller's buffer only. Throws
// ESyException; up to the rename, the old file is untouched and no temporary one is left.
void replaceFile(const std::string& path, std::string_view content, mode_t newFileMode = 0644,
                 eNewFileUmask newFileUmask = eNewFileUmask::ignore);

}  // namespace syslib
