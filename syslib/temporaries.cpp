// Temporaries beside a target: ".NAME.TAG-xxxxxxxx". A writer holds an flock on its
// temporary (a file, or the top of a staged tree) for as long as it writes it, so a
// temporary nobody holds belongs to a writer that is gone (killed, or the machine went
// down). The next writer of the same target removes those before it starts; the lock of
// a live writer keeps its temporary where it is.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>

#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

constexpr std::size_t kRandomChars = 8;
constexpr std::size_t kStemMax = NAME_MAX - 32;

// Temporary names need to be unlikely, not secret (O_EXCL or EEXIST guards every use):
// a per-thread splitmix64 sequence seeded once, instead of a getrandom call per character.
std::uint64_t nextRandom() {
    static thread_local std::uint64_t state = [] {
        std::uint64_t s;
        ::arc4random_buf(&s, sizeof s);
        return s;
    }();
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

bool isRandomChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// ".STEM.TAG-xxxxxxxx" of one of `tags`: STEM, else nothing.
std::optional<std::string> stemOf(const std::string& entry, std::initializer_list<const char*> tags) {
    const std::size_t n = entry.size();
    if (n < kRandomChars + 4 || entry[0] != '.' || entry[n - kRandomChars - 1] != '-') return std::nullopt;
    if (!std::all_of(entry.end() - kRandomChars, entry.end(), isRandomChar)) return std::nullopt;
    const std::string head = entry.substr(0, n - kRandomChars - 1);  // ".STEM.TAG"
    for (const char* tag : tags) {
        const std::string suffix = std::string(".") + tag;
        if (head.size() > suffix.size() + 1 && head.compare(head.size() - suffix.size(), suffix.size(), suffix) == 0)
            return head.substr(1, head.size() - suffix.size() - 1);
    }
    return std::nullopt;
}

// A stale entry goes while we hold its lock, so its writer cannot come back to it.
void removeIfStale(int dir, const std::string& dirPath, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Only files and directories carry a writer's lock; links and special nodes are
    // never opened here.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
    Fd fd(sys::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat now {};
    if (!fd || sys::fstat(fd.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) return;
    if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live writer's, or no locks here
    if (S_ISDIR(st.st_mode))
        removeTree(joinPath(dirPath, name));
    else
        sys::unlinkat(dir, name.c_str(), 0);
}

}  // namespace

std::string tempStem(const std::string& name) { return name.substr(0, std::min(name.size(), kStemMax)); }

std::string tempFileName(const std::string& name, const char* tag) {
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out = "." + tempStem(name) + "." + tag + "-";
    std::uint64_t r = nextRandom();
    for (std::size_t i = 0; i < kRandomChars; ++i, r /= 36) out.push_back(kDigits[r % 36]);
    return out;
}

std::string siblingTempName(const std::string& path, const char* tag) {
    for (;;) {
        std::string p = joinPath(parentOf(path), tempFileName(baseName(path), tag));
        struct stat st {};
        if (sys::lstat(p.c_str(), &st) != 0) return p;
    }
}

bool holdTemporary(int fd) {
    if (sys::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Taken by a clean-up in the instant since we made it: it is about to go.
    if (errno == EWOULDBLOCK) return false;
    // No locks on this file system: the temporary is simply not reclaimed after a kill.
    return true;
}

void removeStaleTemporaries(int dir, const std::string& dirPath, const std::function<bool(const std::string&)>& ofTarget,
                            std::initializer_list<const char*> tags) {
    std::vector<DirEntry> entries;
    try {
        entries = readDirectory(dir, dirPath);
    } catch (const ESyException&) {
        return;  // left for a later writer: nothing of ours depends on it
    }
    for (const auto& e : entries) {
        std::optional<std::string> stem = stemOf(e.name, tags);
        // A temporary made for a staged or reverted copy of the target is the target's too.
        for (auto inner = stem; inner; inner = stemOf(*inner, {"stage", "revert"})) stem = inner;
        if (!stem || !ofTarget(*stem)) continue;
        try {
            removeIfStale(dir, dirPath, e.name);
        } catch (const ESyException&) {
            // as above: a stale temporary that stays costs space, never data
        }
    }
}

void removeStaleTemporariesOf(const std::string& target, std::initializer_list<const char*> tags) {
    const std::string dir = parentOf(target), stem = tempStem(baseName(target));
    Fd fd(sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return;
    removeStaleTemporaries(fd.get(), dir, [&](const std::string& s) { return s == stem; }, tags);
}

}  // namespace syslib::fs
