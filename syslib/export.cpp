// NFS exports in the root's etc/exports. Our own entries carry a line
//   #@share NAME 0xOPTIONS DESCRIPTION
// above the export line; an unshared export has its export line commented out. Lines we
// do not own are kept as they are; the file is rewritten atomically.
#include <spawn.h>
#include <sys/wait.h>

#include <charconv>
#include <sstream>

#include "syslib/etcfile.h"
#include "syslib/fsinternal.h"

// Passed to posix_spawn so exportfs runs with this process's environment.
extern char** environ;

namespace syslib::fs {
namespace {

// One export found in etc/exports, with indices into ExportsFile::lines; it matches only the lines
// it was parsed from, as any insert or erase shifts them.
struct ExportEntry {
    std::size_t line = 0;   // index of the export line
    std::size_t lastLine = 0;  // of its last line: a line ending in "\\" goes on in the next
    std::size_t share = 0;  // index of the #@share line, or npos
    // True when the export line is not commented out.
    bool shared = false;
    std::string path, name, description;
    // Flags from the #@share hex field when it parses, else from the clients' rw/ro and
    // root-squash options.
    unsigned options = 0;
};

// The file as lines plus the entries parsed from them; edits change lines, and writeExports writes
// them all back.
struct ExportsFile {
    std::string path;
    std::vector<std::string> lines;
    std::vector<ExportEntry> entries;
};

std::string trimLeft(const std::string& s) {
    auto p = s.find_first_not_of(" \t");
    return p == std::string::npos ? std::string() : s.substr(p);
}

// The exported path: "quoted" or up to the first blank, \ooo escapes decoded.
std::string exportPath(const std::string& text, std::size_t& after) {
    std::string out;
    std::size_t i = 0;
    // A quoted path is taken literally, with no escape decoding; an unclosed quote runs to the end
    // of the text.
    if (!text.empty() && text[0] == '"') {
        auto q = text.find('"', 1);
        out = text.substr(1, q == std::string::npos ? std::string::npos : q - 1);
        after = q == std::string::npos ? text.size() : q + 1;
        return out;
    }
    for (; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            // Three octal digits after a backslash: "\040" gives 0*64 + 4*8 + 0 = 32, a blank.
            out.push_back(char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    after = i;
    return out;
}

// The defaults of a "-options" word before the clients, and the options of the first client
// ("host(rw,no_root_squash)") over them, as flags.
unsigned optionsFromClients(const std::string& clients) {
    // Read is always set; write and root access start off and follow the words in order, the last
    // of rw/ro or of the squash pair winning.
    unsigned o = FSExport::EO_READ;
    auto apply = [&o](const std::string& opts) {
        std::stringstream ss(opts);
        std::string w;
        while (std::getline(ss, w, ',')) {
            if (w == "rw") o |= FSExport::EO_WRITE;
            if (w == "ro") o &= ~unsigned(FSExport::EO_WRITE);
            if (w == "no_root_squash") o |= FSExport::EO_ROOT;
            if (w == "root_squash") o &= ~unsigned(FSExport::EO_ROOT);
        }
    };
    std::string rest = clients;
    // A leading "-opts" word holds defaults; the first client's own list is applied after it, so
    // it overrides them.
    if (!rest.empty() && rest[0] == '-') {
        const auto end = rest.find_first_of(" \t");
        apply(rest.substr(1, end == std::string::npos ? std::string::npos : end - 1));
        rest = end == std::string::npos ? std::string() : trimLeft(rest.substr(end));
    }
    // Only the first parenthesised list counts; later clients' options do not change the flags.
    auto open = rest.find('('), close = rest.find(')');
    if (open != std::string::npos) apply(rest.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
    return o;
}

// An options list with ours for rw/ro and root squashing, its other options kept.
std::string withOurOptions(const std::string& opts, const std::string& ours) {
    // Example: opts "sync,rw,no_subtree_check" with ours "ro,root_squash" gives
    // "ro,root_squash,sync,no_subtree_check"; empty words are dropped.
    std::stringstream ss(opts);
    std::string w, kept;
    while (std::getline(ss, w, ','))
        if (w != "rw" && w != "ro" && w != "root_squash" && w != "no_root_squash" && !w.empty()) kept += "," + w;
    return ours + kept;
}

// Rewrites rw/ro and root squashing of every client, keeping its other options.
std::string clientsWithOptions(const std::string& clients, unsigned options) {
    // Both settings are always written out, so EO_WRITE alone gives "rw,root_squash".
    std::string ours = std::string(options & FSExport::EO_WRITE ? "rw" : "ro") + (options & FSExport::EO_ROOT ? ",no_root_squash" : ",root_squash");
    std::string out;
    std::size_t i = 0;
    if (!clients.empty() && clients[0] == '-') {
        // The defaults for every client: ours too, or a client without options keeps theirs.
        const auto end = clients.find_first_of(" \t");
        out = "-" + withOurOptions(clients.substr(1, end == std::string::npos ? std::string::npos : end - 1), ours);
        i = end == std::string::npos ? clients.size() : end;
    }
    // Text outside parentheses, client names and blanks, is copied unchanged; a client without a
    // list gets none added.
    while (i < clients.size()) {
        auto open = clients.find('(', i);
        if (open == std::string::npos) {
            out += clients.substr(i);
            break;
        }
        auto close = clients.find(')', open);
        if (close == std::string::npos) close = clients.size();
        out += clients.substr(i, open - i + 1);
        out += withOurOptions(clients.substr(open + 1, close - open - 1), ours) + ")";
        i = close + 1;
    }
    return out;
}

ExportsFile readExports(const Context& ctx) {
    ExportsFile f;
    f.path = ctx.underRoot("etc/exports");
    // Read or refused: a file that cannot be read must not be rewritten as empty.
    f.lines = splitLines(readFileIfExists(f.path).value_or(std::string()));
    // Index of a #@share line awaiting its export line; the next line that is not an export line
    // clears it, and a later #@share replaces it.
    std::size_t pendingShare = std::string::npos;
    for (std::size_t i = 0; i < f.lines.size(); ++i) {
        std::string l = trimLeft(f.lines[i]);
        if (l.rfind("#@share ", 0) == 0) {
            pendingShare = i;
            continue;
        }
        bool commented = !l.empty() && l[0] == '#';
        // Commented lines count as exports only right after a #@share line; other comments stay as
        // foreign text.
        if (commented && pendingShare == std::string::npos) continue;
        std::string body = commented ? trimLeft(l.substr(1)) : l;
        if (body.empty() || (body[0] != '/' && body[0] != '"')) {
            pendingShare = std::string::npos;
            continue;
        }
        ExportEntry e;
        e.line = i;
        e.shared = !commented;
        // A line that ends in "\\" goes on in the next (commented out with it, for ours).
        while (!body.empty() && body.back() == '\\' && i + 1 < f.lines.size()) {
            body.pop_back();
            std::string next = trimLeft(f.lines[++i]);
            if (commented && !next.empty() && next[0] == '#') next = trimLeft(next.substr(1));
            body += " " + next;
        }
        e.lastLine = i;
        std::size_t after = 0;
        e.path = exportPath(body, after);
        std::string clients = trimLeft(body.substr(after));
        e.options = optionsFromClients(clients);
        // Without a #@share line the path doubles as the share name, which is how foreign exports
        // are found.
        e.name = e.path;
        e.share = pendingShare;
        if (pendingShare != std::string::npos) {
            // substr(8) skips "#@share "; the name, the options word and the rest of the line as
            // description follow.
            std::istringstream ss(trimLeft(f.lines[pendingShare]).substr(8));
            std::string name, opts;
            ss >> name >> opts;
            std::getline(ss, e.description);
            e.description = trimLeft(e.description);
            e.name = name;
            // Options written by hand that are no hex number: the clients' options stand.
            unsigned parsed = 0;
            const char* begin = opts.data() + (opts.rfind("0x", 0) == 0 ? 2 : 0);
            const char* end = opts.data() + opts.size();
            // The whole word must parse: "0x3" gives 3, while "0x3z" or a missing word leaves the
            // flags taken from the clients.
            if (auto r = std::from_chars(begin, end, parsed, 16); r.ec == std::errc() && r.ptr == end) e.options = parsed;
        }
        pendingShare = std::string::npos;
        f.entries.push_back(std::move(e));
    }
    return f;
}

void reloadNfsServer(const Context& ctx) {
    // Only the live system's server reads the live file; a test root is left alone.
    if (!(ctx.root.empty() || ctx.root == "/") || sys::access("/usr/sbin/exportfs", X_OK) != 0) return;
    // exportfs -ra re-exports everything listed, so the server picks up the rewritten file.
    const char* argv[] = {"/usr/sbin/exportfs", "-ra", nullptr};
    pid_t pid = 0;
    int rc = sys::posixSpawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
    // posix_spawn returns its error rather than setting errno, hence rc is passed on.
    if (rc != 0) throwOsError("posix_spawn", argv[0], rc);
    int status = 0;
    if (sys::waitpid(pid, &status, 0) < 0) throwOsError("waitpid", argv[0]);
    // A signal death or a non-zero exit both fail the call, after the file has already been
    // replaced.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ESyException(ESyException::OS_ERROR, EIO, u"/usr/sbin/exportfs -ra failed (status " + u16(std::to_string(status)) + u")");
}

void writeExports(const Context& ctx, const ExportsFile& f) {
    std::string content;
    // Each line gets its newline back, so the written file always ends in one.
    for (const auto& l : f.lines) content += l + "\n";
    replaceFile(f.path, content, 0644, eNewFileUmask::apply);
    reloadNfsServer(ctx);
}

// Paths with blanks are quoted; createExport refuses paths holding a quote, which this form could
// not carry.
std::string quotedPath(const std::string& p) { return p.find_first_of(" \t") == std::string::npos ? p : "\"" + p + "\""; }

std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

// Control characters would break the line structure; blanks are refused only where the field is
// split on them, as for the share name.
void checkText(const std::string& what, const std::string& s, bool blanksAllowed) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || (!blanksAllowed && c == ' '))
            throwInvalid(what + " \"" + s + "\" holds a " + (c == ' ' ? "blank" : "control character") + ", which etc/exports cannot keep");
}

// A handle holding only the context and share name; every call reads etc/exports again and finds
// the entry by name, so it sees edits made elsewhere and throws once the name is gone.
class CSyFSExport final : public CIaCounted<ISyFSExport> {
public:
    CSyFSExport(ContextPtr ctx, std::string name) : m_ctx(std::move(ctx)), m_name(std::move(name)) {}

    iastring getShareName() const override { return u16(m_name); }
    iastring getFSName() const override { return u16(current().path); }
    iastring getShareDescription() const override { return u16(current().description); }
    unsigned getExportOptions() const override { return current().options; }
    void setExportOptions(unsigned options) override {
        edit([&](ExportsFile& f, ExportEntry& e) {
            std::string& l = f.lines[e.line];
            std::string prefix = e.shared ? "" : "#";
            // For an unshared entry the leading '#' is stripped here and put back through prefix.
            std::string body = trimLeft(trimLeft(l).substr(e.shared ? 0 : 1));
            std::size_t after = 0;
            exportPath(body, after);
            // l is written before the #@share line is inserted, as the insert can invalidate this
            // reference.
            l = prefix + body.substr(0, after) + " " + clientsWithOptions(trimLeft(body.substr(after)), options);
            // The description is kept; a foreign entry gets a share line too and from then on is
            // one of ours under its path as name.
            std::string shareLine = "#@share " + m_name + " " + hex(options) + (e.description.empty() ? "" : " " + e.description);
            // Inserting at e.line puts the share line directly above the export line, which moves
            // down by one.
            if (e.share == std::string::npos)
                f.lines.insert(f.lines.begin() + std::ptrdiff_t(e.line), shareLine);
            else
                f.lines[e.share] = shareLine;
        });
    }
    bool isShared() const override { return current().shared; }
    bool isInUse() const override {
        ExportEntry e = current();
        if (!e.shared) return false;
        // Reads the live /proc table even under a test root, comparing with the path as parsed
        // from etc/exports.
        for (const auto& line : splitLines(readFileIfExists("/proc/fs/nfs/exports").value_or(std::string()))) {
            if (line.empty() || line[0] == '#') continue;
            std::size_t after = 0;
            if (exportPath(line, after) == e.path) return true;
        }
        return false;
    }
    void share() override {
        edit([](ExportsFile& f, ExportEntry& e) {
            if (e.shared) return;
            std::string l = trimLeft(f.lines[e.line]);
            // Drops the first '#' and the blanks after it; edit() has already joined any
            // continuation lines.
            f.lines[e.line] = trimLeft(l.substr(1));
        });
    }
    void unshare() override {
        edit([](ExportsFile& f, ExportEntry& e) {
            if (!e.shared) return;
            // Commenting out one line covers the whole entry because edit() joined a multi-line
            // entry first.
            f.lines[e.line] = "#" + f.lines[e.line];
            // The path serves as the name, matching what readExports named this entry, so m_name
            // still finds it.
            if (e.share == std::string::npos) {
                // Keep a foreign entry findable under its path once it is commented out.
                f.lines.insert(f.lines.begin() + std::ptrdiff_t(e.line), "#@share " + e.path + " " + hex(e.options));
            }
        });
    }
    // ACL work goes to the exported directory, looked up afresh from the file.
    CIaRef<ISyACL> getACL() const override { return readAcl(m_ctx, current().path); }
    void setACL(const ISyACL& acl) override { writeAcl(m_ctx, current().path, acl, INHERITNONE); }

private:
    // Returns a copy of the first entry with this name; throwNotFound ends the function when there
    // is none.
    ExportEntry current() const {
        for (auto& e : readExports(*m_ctx).entries)
            if (e.name == m_name) return e;
        throwNotFound("no export '" + m_name + "' in " + m_ctx->underRoot("etc/exports"));
    }
    template <class F>
    void edit(F f) {
        // Each edit reads the file fresh, changes the first entry with this name and writes the
        // whole file back, so the indices it uses refer to this read.
        ExportsFile file = readExports(*m_ctx);
        for (auto& e : file.entries) {
            if (e.name != m_name) continue;
            joinLines(file, e);
            f(file, e);
            writeExports(*m_ctx, file);
            return;
        }
        throwNotFound("no export '" + m_name + "' in " + file.path);
    }

    // An entry written over several lines becomes one line, which means the same to
    // exportfs, before it is changed: a change then takes the whole entry.
    static void joinLines(ExportsFile& f, ExportEntry& e) {
        if (e.lastLine == e.line) return;
        std::string joined = f.lines[e.line];
        for (std::size_t k = e.line + 1; k <= e.lastLine; ++k) {
            while (!joined.empty() && (joined.back() == '\\' || joined.back() == ' ' || joined.back() == '\t')) joined.pop_back();
            std::string next = trimLeft(f.lines[k]);
            // The '#' still on the first line then covers the whole joined entry.
            if (!e.shared && !next.empty() && next[0] == '#') next = trimLeft(next.substr(1));
            joined += " " + next;
        }
        f.lines[e.line] = joined;
        // e.share lies above e.line, so this erase leaves it in place.
        f.lines.erase(f.lines.begin() + std::ptrdiff_t(e.line + 1), f.lines.begin() + std::ptrdiff_t(e.lastLine + 1));
        e.lastLine = e.line;
    }

    ContextPtr m_ctx;
    std::string m_name;
};

}  // namespace

CIaRef<ISyFSExport> createExport(const ContextPtr& ctx, const std::string& dir, const iastring& share, const iastring& description,
                                 unsigned options) {
    std::string name = u8(share), desc = u8(description);
    if (name.empty()) throwInvalid("an export needs a share name");
    checkText("share name", name, false);
    checkText("description", desc, true);
    checkText("exported path", dir, true);
    // A quote would end the quoted form quotedPath writes, so it is refused.
    if (dir.find('"') != std::string::npos) throwInvalid("exported path " + dir + " holds a '\"', which etc/exports cannot keep");
    struct stat st {};
    if (sys::stat(dir.c_str(), &st) != 0) throwOsError("stat", dir);
    // Only a directory can be exported; stat follows symlinks, so a link to a directory passes.
    if (!S_ISDIR(st.st_mode)) throwOsError("export", dir, ENOTDIR);
    ExportsFile f = readExports(*ctx);
    for (const auto& e : f.entries)
        if (e.name == name) throwOsError("export", name + " (share name taken by " + e.path + ")", EEXIST);
    // The new entry goes at the end of the file, share line first.
    f.lines.push_back("#@share " + name + " " + hex(options) + (desc.empty() ? "" : " " + desc));
    // Example: EO_WRITE alone gives "*(rw,root_squash,sync,no_subtree_check)".
    f.lines.push_back(quotedPath(dir) + " " + clientsWithOptions("*(sync,no_subtree_check)", options));
    writeExports(*ctx, f);
    return CIaRef<ISyFSExport>(new CSyFSExport(ctx, name));
}

CIaRef<ISyIterator<CIaRef<ISyFSExport>>> allExports(const ContextPtr& ctx) {
    std::vector<CIaRef<ISyFSExport>> out;
    // Two entries under one name give two handles that both resolve to the first.
    for (const auto& e : readExports(*ctx).entries) out.push_back(CIaRef<ISyFSExport>(new CSyFSExport(ctx, e.name)));
    return makeVectorIterator(std::move(out));
}

CIaRef<ISyFSExport> findExport(const ContextPtr& ctx, const iastring& share) {
    std::string name = u8(share);
    for (const auto& e : readExports(*ctx).entries)
        if (e.name == name) return CIaRef<ISyFSExport>(new CSyFSExport(ctx, name));
    throwNotFound("no export '" + name + "' in " + ctx->underRoot("etc/exports"));
}

}  // namespace syslib::fs
