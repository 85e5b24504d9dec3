// tormex's exit codes, one per failure class. Callers judge a run by the code alone, so
// each class keeps its number; 126, 127 and 255 stay free for "could not be run".
#pragma once

namespace tormex {

enum class Exit : int {
    ok = 0,
    internal = 1,     // out of memory, or a fault of the tool itself
    usage = 2,        // bad command line
    unreadable = 3,   // archive missing, not an archive, corrupt or truncated
    refused = 4,      // an entry would land outside the target, or has an unusable name
    writeFailed = 5,  // the target or an extracted file could not be written
    notFound = 6,     // a requested member is in none of the archives
};

}  // namespace tormex
