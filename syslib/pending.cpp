// Replacements staged for the next restart. A copy that cannot replace a busy or immutable
// destination leaves the new content beside it under one fixed name, so a later copy to the
// same destination replaces the staged file instead of adding another, and records it in a
// list under the system root, so a run after the restart finds it:
//   <root>/var/lib/kestrum/pending    one line a replacement: STAGED <TAB> TARGET
// with "\", tab and line break in a path written as \\, \t and \n; "#" starts a comment.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "syslib/atomicfile.h"
#include "syslib/fsinternal.h"

namespace syslib::fs {
namespace {

const char* const kListDir = "var/lib/kestrum";

std::string escape(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        if (text[i] == '\\') out += '\\';
        else if (text[i] == 't') out += '\t';
        else if (text[i] == 'n') out += '\n';
        else return false;
    }
    return !out.empty();
}

struct Entry {
    std::string staged, target;
};

std::vector<Entry> readList(const std::string& list) {
    std::vector<Entry> out;
    Fd fd(sys::open(list.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return out;
        throwOsError("open", list);
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = sys::read(fd.get(), buf, sizeof buf);
        if (n < 0) throwOsError("read", list);
        if (n == 0) break;
        text.append(buf, std::size_t(n));
    }
    std::size_t start = 0, number = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        Entry e;
        if (tab == std::string::npos || !unescape(line.substr(0, tab), e.staged) || !unescape(line.substr(tab + 1), e.target))
            throwInvalid(list + " line " + std::to_string(number) + ": not STAGED<TAB>TARGET: \"" + line + "\"");
        out.push_back(std::move(e));
    }
    return out;
}

void writeList(const std::string& list, const std::vector<Entry>& entries) {
    if (entries.empty()) {
        if (sys::unlink(list.c_str()) != 0 && errno != ENOENT) throwOsError("unlink", list);
        return;
    }
    std::string text = "# Replacements waiting for a restart: STAGED<TAB>TARGET. Done by: quillon complete-pending\n";
    for (const auto& e : entries) text += escape(e.staged) + "\t" + escape(e.target) + "\n";
    replaceFile(list, text, 0644);
}

// Holds the list's directory locked, so that two runs never lose each other's entries.
class ListLock {
public:
    ListLock(const Context& ctx, bool create) : m_dir(ctx.underRoot(kListDir)) {
        if (create) {
            makeDirectories(m_dir);
        }
        m_fd = Fd(sys::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd) {
            if (errno == ENOENT && !create) return;  // no list yet
            throwOsError("open", m_dir);
        }
        if (sys::flock(m_fd.get(), LOCK_EX) != 0) throwOsError("flock", m_dir);
    }
    bool held() const { return bool(m_fd); }
    std::string list() const { return m_dir + "/pending"; }

private:
    std::string m_dir;
    Fd m_fd;  // closing it releases the lock
};

void removeStaged(const std::string& staged) {
    if (sys::unlink(staged.c_str()) != 0 && errno != ENOENT) throwOsError("unlink", staged);
}

}  // namespace

std::string stagedName(const std::string& name) {
    return "." + name.substr(0, std::min<std::size_t>(name.size(), NAME_MAX - 20)) + ".kestrum-pending";
}

std::string stagedPathFor(const std::string& target) { return joinPath(parentOf(target), stagedName(baseName(target))); }

void recordPending(const Context& ctx, const std::string& staged, const std::string& target) {
    ListLock lock(ctx, true);
    std::vector<Entry> entries = readList(lock.list());
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->target != target) {
            ++it;
            continue;
        }
        if (it->staged != staged) removeStaged(it->staged);  // superseded by the new content
        it = entries.erase(it);
    }
    entries.push_back({staged, target});
    writeList(lock.list(), entries);
}

void dropPending(const Context& ctx, const std::string& target) {
    ListLock lock(ctx, false);
    if (lock.held()) {
        std::vector<Entry> entries = readList(lock.list());
        auto stale = std::stable_partition(entries.begin(), entries.end(), [&](const Entry& e) { return e.target != target; });
        for (auto it = stale; it != entries.end(); ++it) removeStaged(it->staged);
        if (stale != entries.end()) {
            entries.erase(stale, entries.end());
            writeList(lock.list(), entries);
        }
    }
    removeStaged(stagedPathFor(target));
}

std::vector<CSyPendingReplacement> readPending(const Context& ctx) {
    ListLock lock(ctx, false);
    std::vector<CSyPendingReplacement> out;
    if (!lock.held()) return out;
    for (const auto& e : readList(lock.list())) out.push_back({u16(e.staged), u16(e.target)});
    return out;
}

std::vector<CSyPendingReplacement> completePending(const Context& ctx) {
    ListLock lock(ctx, false);
    std::vector<CSyPendingReplacement> tried;
    if (!lock.held()) return tried;
    std::vector<Entry> left;
    for (const auto& e : readList(lock.list())) {
        CSyPendingReplacement r{u16(e.staged), u16(e.target)};
        struct stat st {};
        if (!lstatNoThrow(e.staged, st)) {
            // Nothing is left to put in place: the entry goes, and the caller hears why.
            r.state = CSyPendingReplacement::GONE;
            r.problem = u16("lstat(" + e.staged + "): " + errnoText(errno));
        } else {
            try {
                replaceWith(e.staged, e.target);
                r.state = CSyPendingReplacement::DONE;
            } catch (const ESyException& x) {
                r.problem = x.getText();
                left.push_back(e);
            }
        }
        tried.push_back(std::move(r));
    }
    writeList(lock.list(), left);
    return tried;
}

}  // namespace syslib::fs
