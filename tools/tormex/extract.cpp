// The read-header, write-header, copy-data loop over libarchive, with libarchive's secure
// extraction flags doing the path checks: no "..", no absolute paths, no writes through
// links, hard-link targets included.
//
// A refused entry is named and skipped and the rest of the archive still extracted, so one
// run names every offending entry; the run then fails. An archive that cannot be read, or a
// file that cannot be written, ends the run: what follows would only pile up errors. A
// file whose data could not be completed is removed, never left short or zero-padded, and
// a file it was to replace is kept.
#include "tools/tormex/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tools/tormex/brokenentry.h"
#include "tools/tormex/progress.h"
#include "tools/tormex/report.h"

namespace fs = std::filesystem;

namespace tormex {

namespace {

struct ReadFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct MatchFree {
    void operator()(archive* a) const { archive_match_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;
using Writer = std::unique_ptr<archive, WriteFree>;
using Matcher = std::unique_ptr<archive, MatchFree>;

constexpr std::size_t kBlockSize = 64 * 1024;

bool ok(int r) { return r == ARCHIVE_OK || r == ARCHIVE_WARN; }

// The formats and compressions we extract, not libarchive's "all": mtree would copy any
// local file the "archive" names into the target, and some filters run outside programs
// found on PATH.
void enableFormats(archive* in) {
    archive_read_support_filter_gzip(in);
    archive_read_support_filter_bzip2(in);
    archive_read_support_filter_xz(in);
    archive_read_support_filter_zstd(in);
    archive_read_support_format_tar(in);  // ustar, pax and GNU
    archive_read_support_format_cpio(in);
    archive_read_support_format_zip(in);
    archive_read_support_format_7zip(in);
    archive_read_support_format_empty(in);  // so zero bytes can be told apart and refused
}

int diskFlags(const Options& o) {
    // SAFE_WRITES: an existing file is replaced by rename, so it is whole, old or new.
    int flags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_SAFE_WRITES | ARCHIVE_EXTRACT_PERM;
    if (!o.touch) flags |= ARCHIVE_EXTRACT_TIME;
    if (o.sameOwner) flags |= ARCHIVE_EXTRACT_OWNER;
    return flags;
}

class Run {
public:
    explicit Run(const Options& o) : m_o(o) {}
    Exit go();

private:
    enum class Next { goOn, stop };

    Next extractArchive(const std::string& name, const std::string& path);
    Next extractEntry(archive* in, archive_entry* entry);
    bool copyData(archive* in, const std::string& where);
    void list(const char* path);
    void fail(Exit e) {
        if (m_exit == Exit::ok) m_exit = e;
    }
    void say(std::string_view where, std::string_view text) {
        if (m_progress) m_progress->clear();
        complain(where, text);
    }

    const Options& m_o;
    Exit m_exit = Exit::ok;
    Writer m_disk;
    Matcher m_match;
    std::string m_archiveName;
    std::optional<Progress> m_progress;  // of the archive being read
    std::int64_t m_entries = 0;
    std::optional<BrokenEntry> m_broken;
    bool m_stdoutIsTerminal = isatty(STDOUT_FILENO);
};

Exit Run::go() {
    // Archive names stay relative to where we were started.
    std::vector<std::string> paths;
    for (const auto& name : m_o.archives) paths.push_back(fs::absolute(name).string());

    std::error_code ec;
    fs::create_directories(m_o.target, ec);
    if (ec) {
        complain(printable(m_o.target), "cannot create target directory: " + ec.message());
        return Exit::writeFailed;
    }
    // libarchive writes relative to the working directory; its checks then stop at the target.
    if (chdir(m_o.target.c_str()) != 0) {
        complain("chdir(" + printable(m_o.target) + ")", std::strerror(errno));
        return Exit::writeFailed;
    }

    m_disk.reset(archive_write_disk_new());
    if (!m_disk) throw std::bad_alloc();
    archive_write_disk_set_options(m_disk.get(), diskFlags(m_o));
    archive_write_disk_set_standard_lookup(m_disk.get());

    if (!m_o.members.empty()) {
        m_match.reset(archive_match_new());
        if (!m_match) throw std::bad_alloc();
        for (const auto& member : m_o.members) {
            if (archive_match_include_pattern(m_match.get(), member.c_str()) != ARCHIVE_OK) {
                complain(printable(member), errorText(m_match.get()));
                return Exit::usage;
            }
        }
    }

    Next next = Next::goOn;
    for (std::size_t i = 0; i < paths.size() && next == Next::goOn; ++i) next = extractArchive(m_o.archives[i], paths[i]);
    m_progress.reset();

    if (m_broken) m_broken->beforeWriterClose();
    // Closing sets the directories' modes and times, deferred until their contents are in.
    if (archive_write_close(m_disk.get()) != ARCHIVE_OK) {
        complain(printable(m_o.target), errorText(m_disk.get()));
        fail(Exit::writeFailed);
    }
    if (m_broken) m_broken->afterWriterClose();

    // A member counts as missing only when every archive was read to its end.
    if (m_match && next == Next::goOn) {
        const char* pattern;
        while (archive_match_path_unmatched_inclusions_next(m_match.get(), &pattern) == ARCHIVE_OK) {
            complain(printable(pattern), "not found in archive");
            fail(Exit::notFound);
        }
    }

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("stdout", std::strerror(errno));
        fail(Exit::writeFailed);
    }
    return m_exit;
}

Run::Next Run::extractArchive(const std::string& name, const std::string& path) {
    Reader in(archive_read_new());
    if (!in) throw std::bad_alloc();
    enableFormats(in.get());
    m_archiveName = printable(name);
    if (archive_read_open_filename(in.get(), path.c_str(), kBlockSize) != ARCHIVE_OK) {
        complain(m_archiveName, errorText(in.get()));
        fail(Exit::unreadable);
        return Next::stop;
    }

    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        archive_write_disk_set_skip_file(m_disk.get(), st.st_dev, st.st_ino);  // never overwrite the archive
    m_progress.emplace(name, st.st_size);
    m_entries = 0;

    for (;;) {
        archive_entry* entry;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (!ok(r)) {
            say(m_archiveName, errorText(in.get()));
            fail(Exit::unreadable);
            return Next::stop;
        }
        if (r == ARCHIVE_WARN) say(m_archiveName, errorText(in.get()));
        ++m_entries;
        if (extractEntry(in.get(), entry) == Next::stop) return Next::stop;
        m_progress->update(m_entries, archive_filter_bytes(in.get(), -1));
    }
    // Zero bytes pass libarchive as an empty archive; nobody ships one on purpose.
    if (m_entries == 0 && archive_format(in.get()) == ARCHIVE_FORMAT_EMPTY) {
        say(m_archiveName, "empty file, not an archive");
        fail(Exit::unreadable);
        return Next::stop;
    }
    m_progress->finish(m_entries, archive_filter_bytes(in.get(), -1));
    m_progress.reset();
    return Next::goOn;
}

Run::Next Run::extractEntry(archive* in, archive_entry* entry) {
    const char* p = archive_entry_pathname(entry);
    const char* utf8 = p ? p : archive_entry_pathname_utf8(entry);
    std::string path = p ? p : "";
    std::string where = m_archiveName + ": " + printable(utf8 ? utf8 : "");
    if (m_match && archive_match_path_excluded(m_match.get(), entry) > 0) return Next::goOn;

    // The "x " lines are read line by line: a line break in a name would forge a line.
    const char* unusable = !p                                                ? "name not representable in this locale"
                           : path.empty()                                    ? "entry without a name"
                           : path.find_first_of("\n\r") != std::string::npos ? "name contains a line break"
                                                                             : nullptr;
    if (unusable) {
        say(where, std::string("refused: ") + unusable);
        fail(Exit::refused);
        return Next::goOn;
    }

    // A directory entry over a file of that name: libarchive's safe writes empty the file and
    // give it the directory's mode. The file is kept, the entry refused.
    if (archive_entry_filetype(entry) == AE_IFDIR) {
        std::string name = path;
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        struct stat st {};
        if (lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
            say(where, "refused: a file of that name is in the way of the directory (left as it is)");
            fail(Exit::refused);
            return Next::goOn;
        }
    }

    bool withData = archive_entry_filetype(entry) == AE_IFREG &&
                    (!archive_entry_size_is_set(entry) || archive_entry_size(entry) > 0);
    std::optional<FileId> before = withData ? fileId(path) : std::nullopt;
    int r = archive_write_header(m_disk.get(), entry);
    if (!ok(r)) {
        // libarchive's own refusals carry no errno; the OS's failures do.
        if (r == ARCHIVE_FATAL || osErrno(m_disk.get())) {
            say(where, errorText(m_disk.get()));
            fail(Exit::writeFailed);
            return Next::stop;
        }
        say(where, "refused: " + errorText(m_disk.get()));
        fail(Exit::refused);
        return Next::goOn;
    }
    if (r == ARCHIVE_WARN) {
        say(where, errorText(m_disk.get()));
        fail(Exit::writeFailed);
    }

    if (withData && !copyData(in, where)) {
        m_broken.emplace(path, before);
        return Next::stop;
    }

    r = archive_write_finish_entry(m_disk.get());
    if (!ok(r)) {
        say(where, errorText(m_disk.get()));
        fail(Exit::writeFailed);
        return Next::stop;
    }
    if (r == ARCHIVE_WARN) {
        say(where, errorText(m_disk.get()));
        fail(Exit::writeFailed);
    }
    // Directories are not listed: the caller applies one file permission to every line.
    if (m_o.verbose && archive_entry_filetype(entry) != AE_IFDIR) list(p);
    return Next::goOn;
}

bool Run::copyData(archive* in, const std::string& where) {
    for (;;) {
        const void* buf;
        size_t size;
        la_int64_t offset;
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF) return true;
        if (!ok(r)) {
            say(where, errorText(in));
            fail(Exit::unreadable);
            return false;
        }
        if (r == ARCHIVE_WARN) say(where, errorText(in));
        la_ssize_t w = archive_write_data_block(m_disk.get(), buf, size, offset);
        if (w != ARCHIVE_OK) {
            say(where, errorText(m_disk.get()));
            fail(Exit::writeFailed);
            return false;
        }
        if (m_progress) m_progress->update(m_entries, archive_filter_bytes(in, -1));
    }
}

void Run::list(const char* path) {
    if (m_stdoutIsTerminal && m_progress) m_progress->clear();
    std::fputs("x ", stdout);
    std::fputs(path, stdout);
    std::fputc('\n', stdout);
}

}  // namespace

Exit extract(const Options& options) { return Run(options).go(); }

}  // namespace tormex
