/*
 * Parses, searches and rewrites the lines of a hosts file and a services file under a system root,
 * and wraps single entries as editable objects. CNetworkFiles holds both files: services() parses
 * the services text again whenever its generation changes, and from the seventeenth look-up after
 * that, serviceByName and serviceByPort search sorted indexes instead of scanning. Writes run
 * mergeHosts or mergeServices over a vector of lines; mergedText keeps an open last line open, and
 * editLines replaces the file under a lock only when the merge reports a change. CHostEntry and
 * CServicesEntry validate each change in memory and reach the files through a shared
 * CNetworkFiles.
 */
#include "syslib/network_files.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "syslib/oserror.h"
#include "syslib/vector_iterator.h"

using quillon::fromUtf8;
using quillon::toUtf8;

namespace syslib {

namespace {

// Splits on blanks, tabs and carriage returns, collapsing runs, so no word is empty: " a\tb  "
// gives "a" and "b". With Word = std::string_view the words point into text and live only as long
// as it does.
template <class Word = std::string>
std::vector<Word> words(std::string_view text) {
    std::vector<Word> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r') ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

// Text of only blanks gives an empty string.
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

// Compares byte by byte through tolower, after the cast to unsigned char that tolower needs for
// bytes above 0x7f.
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) { return tolower(x) == tolower(y); });
}

bool containsNoCase(const std::vector<std::string>& list, std::string_view s) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return equalsNoCase(x, s); });
}

// The merges read bit 4 of these as removal and, for services, bit 2 as matching by name.
bool isValidMode(int mode) {
    return mode == SY_WRITE_APPEND || mode == SY_WRITE_REPLACE || mode == SY_WRITE_REPLACE_NAME || mode == SY_WRITE_REMOVE ||
           mode == SY_WRITE_REMOVE_NAME;
}

// A name or protocol of a line: no blank, no '#', no control character (a NUL or line
// break would split or cut the line).
bool isWord(const std::string& s) {
    // Bytes above 0x7f pass, as the unsigned char parameter keeps them from looking negative, so
    // UTF-8 names are accepted.
    return !s.empty() && std::none_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' ' || c == '#' || c == 0x7f; });
}

std::string formatHostLine(const std::string& address, const std::vector<std::string>& names, const std::string& comment) {
    std::string line = address + "\t";
    for (size_t i = 0; i < names.size(); ++i) line += (i ? " " : "") + names[i];
    if (!comment.empty()) line += "\t" + comment;
    return line;
}

iastringlist toIa(const std::vector<std::string>& items) {
    iastringlist out;
    for (auto& s : items) out.push_back(fromUtf8(s));
    return out;
}

CIaRef<ISyIterator<iastring>> textIterator(const std::vector<std::string>& items) {
    return makeVectorIterator(toIa(items));
}

}  // namespace

// Parsing and printing back gives one spelling per address, so equal addresses compare equal as
// strings: "0:0::1" becomes "::1". The buffer fits IPv6 and so IPv4 too; host names and other text
// give nullopt.
std::optional<std::string> canonicalAddress(const std::string& text) {
    unsigned char buf[sizeof(struct in6_addr)];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, text.c_str(), buf) == 1 && inet_ntop(AF_INET, buf, out, sizeof out)) return std::string(out);
    if (inet_pton(AF_INET6, text.c_str(), buf) == 1 && inet_ntop(AF_INET6, buf, out, sizeof out)) return std::string(out);
    return std::nullopt;
}

std::optional<CHostAnswer> hostsFileAnswer(const std::vector<CHostLine>& lines, const std::string& name) {
    CHostAnswer answer;
    for (const auto& h : lines) {
        if (!containsNoCase(h.names, name)) continue;
        if (answer.names.empty()) {
            answer.names.push_back(h.names[0]);
            if (h.names[0] != name) answer.names.push_back(name);
        }
        auto a = canonicalAddress(h.address).value_or(h.address);
        if (std::find(answer.addresses.begin(), answer.addresses.end(), a) == answer.addresses.end()) answer.addresses.push_back(a);
    }
    if (answer.names.empty()) return std::nullopt;
    return answer;
}

// address must already be canonical, as it is compared with each line's canonical form; lines from
// parseHostLine always have a first name.
std::optional<std::string> hostsFileName(const std::vector<CHostLine>& lines, const std::string& address) {
    for (const auto& h : lines)
        if (canonicalAddress(h.address) == address) return h.names[0];
    return std::nullopt;
}

// Example: "ssh 22/tcp sshd # Secure shell" gives names "ssh", "sshd", port 22, protocol "tcp" and
// description "Secure shell"; unlike a host comment, the '#' is not kept.
std::optional<CServiceLine> parseServiceLine(std::string_view line) {
    auto hash = line.find('#');
    // Views first: most of a large file is read for look-ups, and a line that is no entry
    // costs no copies.
    auto w = words<std::string_view>(line.substr(0, hash));
    if (w.size() < 2) return std::nullopt;
    auto slash = w[1].find('/');
    // Rejects a second word with no slash, nothing before it or nothing after it, as "22", "/tcp"
    // or "22/".
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == w[1].size()) return std::nullopt;
    int port = -1;
    auto [end, ec] = std::from_chars(w[1].data(), w[1].data() + slash, port);
    // The digits must fill everything before the slash, so "22x/tcp" fails; from_chars takes a
    // minus sign, so "-1/tcp" is caught by the range test.
    if (ec != std::errc() || end != w[1].data() + slash || port < 0 || port > 65535) return std::nullopt;
    CServiceLine s;
    s.port = port;
    s.protocol = w[1].substr(slash + 1);
    s.names.reserve(w.size() - 1);
    s.names.emplace_back(w[0]);
    for (std::size_t i = 2; i < w.size(); ++i) s.names.emplace_back(w[i]);
    if (hash != std::string_view::npos) s.description = trim(line.substr(hash + 1));
    return s;
}

// The first alias follows a tab, later ones a blank, and a description goes after "\t# ", so
// parseServiceLine reads the line back; names.at(0) throws out_of_range for an entry with no name.
std::string formatServiceLine(const CServiceLine& e) {
    std::string line = e.names.at(0) + "\t" + std::to_string(e.port) + "/" + e.protocol;
    for (size_t i = 1; i < e.names.size(); ++i) line += (i == 1 ? "\t" : " ") + e.names[i];
    if (!e.description.empty()) line += "\t# " + e.description;
    return line;
}

// The address is kept as written and callers canonicalise it when comparing; the comment keeps its
// '#'.
std::optional<CHostLine> parseHostLine(const std::string& line) {
    auto hash = line.find('#');
    auto w = words(std::string_view(line).substr(0, hash));
    if (w.size() < 2 || !canonicalAddress(w[0])) return std::nullopt;
    CHostLine h;
    h.address = w[0];
    h.names.assign(w.begin() + 1, w.end());
    if (hash != std::string::npos) h.comment = line.substr(hash);
    return h;
}

// All checks run before lines is touched, so an invalid entry throws and leaves it as it was.
// Returns whether lines changed, and leaves them untouched when not.
bool mergeServices(std::vector<std::string>& lines, const CServiceLine& entry, int mode) {
    if (!isValidMode(mode)) throwInvalid("Unknown services write mode " + std::to_string(mode));
    const bool remove = mode & 4, byName = mode & 2;
    if (entry.names.empty() || !isWord(entry.names[0])) throwInvalid("A services entry needs a name");
    // Only a removal may leave the protocol empty, and then any protocol matches.
    if (!remove && !isWord(entry.protocol)) throwInvalid("The services entry " + entry.names[0] + " needs a protocol");
    if (entry.port < 0 || entry.port > 65535) throwInvalid("Port out of range: " + std::to_string(entry.port));
    for (auto& n : entry.names)
        if (!isWord(n)) throwInvalid("Not a valid service name or alias: '" + n + "'");
    if (entry.description.find_first_of("\r\n") != std::string::npos)
        throwInvalid("A services description must be one line");

    // By name, any name of a line counts and case matters; protocols compare without case.
    auto matches = [&](const CServiceLine& s) {
        if (!entry.protocol.empty() && !equalsNoCase(s.protocol, entry.protocol)) return false;
        if (byName) return std::find(s.names.begin(), s.names.end(), entry.names[0]) != s.names.end();
        return s.port == entry.port;
    };

    // An append is skipped only for a line with the same first name, port and protocol, so "ssh
    // 22/udp" is still added after "ssh 22/tcp".
    if (mode == SY_WRITE_APPEND) {
        for (auto& l : lines)
            if (auto s = parseServiceLine(l); s && s->names[0] == entry.names[0] && s->port == entry.port &&
                                              equalsNoCase(s->protocol, entry.protocol))
                return false;
        lines.push_back(formatServiceLine(entry));
        return true;
    }
    std::vector<std::string> out;
    bool changed = false, placed = false;
    // The first matching line is replaced where it stands and later matching lines are dropped, so
    // replacing by port 1/tcp in "a 1/tcp" and "b 1/tcp" with "c" leaves one line "c\t1/tcp"; a
    // removal drops them all.
    for (auto& l : lines) {
        auto s = parseServiceLine(l);
        if (!s || !matches(*s)) {
            out.push_back(l);
            continue;
        }
        changed = true;
        if (!remove && !placed) {
            CServiceLine replacement = entry;
            // The old line's comment stays when the entry brings none.
            if (replacement.description.empty()) replacement.description = s->description;
            out.push_back(formatServiceLine(replacement));
            placed = true;
        }
    }
    // A replace that matched nothing appends the entry at the end.
    if (!remove && !placed) {
        out.push_back(formatServiceLine(entry));
        changed = true;
    }
    if (changed) lines = std::move(out);
    return changed;
}

bool mergeHosts(std::vector<std::string>& lines, const std::vector<std::string>& names,
                const std::vector<std::string>& addresses, int mode) {
    if (!isValidMode(mode)) throwInvalid("Unknown hosts write mode " + std::to_string(mode));
    const bool remove = mode & 4;
    // Addresses are canonicalised and kept once, so "::1" and "0::1" become one line.
    std::vector<std::string> addrs;
    for (auto& a : addresses) {
        auto c = canonicalAddress(a);
        if (!c) throwInvalid("Not an IP address: '" + a + "'");
        if (std::find(addrs.begin(), addrs.end(), *c) == addrs.end()) addrs.push_back(*c);
    }
    for (auto& n : names)
        if (!isWord(n)) throwInvalid("Not a valid host name: '" + n + "'");
    if (!remove && (names.empty() || addrs.empty())) throwInvalid("A hosts entry needs a name and an address");
    if (remove && names.empty() && addrs.empty()) throwInvalid("A hosts entry to remove needs a name or an address");

    std::vector<std::string> fresh;
    for (auto& a : addrs) fresh.push_back(formatHostLine(a, names, {}));

    if (mode == SY_WRITE_APPEND) {
        bool changed = false;
        for (size_t i = 0; i < addrs.size(); ++i) {
            // An address counts as present only on a line with the same names in the same order,
            // case aside; other lines for it are left as they are.
            bool present = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                auto h = parseHostLine(l);
                return h && canonicalAddress(h->address) == addrs[i] && h->names.size() == names.size() &&
                       std::equal(names.begin(), names.end(), h->names.begin(), equalsNoCase);
            });
            if (!present) {
                lines.push_back(fresh[i]);
                changed = true;
            }
        }
        return changed;
    }

    // With names, every listed name is taken off every line, a line left with none is dropped, and
    // the rest keep their address as written and their comment. The fresh lines go where the first
    // changed line was, or at the end; addresses play no part in finding lines here.
    std::vector<std::string> out;
    bool changed = false;
    std::optional<size_t> insertAt;
    for (auto& l : lines) {
        auto h = parseHostLine(l);
        if (!h) {
            out.push_back(l);
            continue;
        }
        // Reached only when removing, as a replace needs names; each line whose canonical address
        // is listed goes, whatever its names.
        if (names.empty()) {  // removal by address
            if (std::find(addrs.begin(), addrs.end(), canonicalAddress(h->address)) != addrs.end()) {
                changed = true;
                continue;
            }
            out.push_back(l);
            continue;
        }
        std::vector<std::string> kept;
        for (auto& n : h->names)
            if (!containsNoCase(names, n)) kept.push_back(n);
        if (kept.size() == h->names.size()) {
            out.push_back(l);
            continue;
        }
        changed = true;
        if (!insertAt) insertAt = out.size();
        if (!kept.empty()) out.push_back(formatHostLine(h->address, kept, h->comment));
    }
    // A replace reports a change even when the new lines equal the old, so the file is always
    // rewritten.
    if (!remove) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt.value_or(out.size())), fresh.begin(), fresh.end());
        changed = true;
    }
    if (changed) lines = std::move(out);
    return changed;
}

CNetworkFiles::CNetworkFiles(const std::string& root)
    : m_hosts(rootPath(root, "etc/hosts")), m_services(rootPath(root, "etc/services")) {}

// Parses again only when the generation differs from the one last parsed; the indexes and the
// look-up count are cleared with it, as they hold positions in the old list. Lines are cut at '\n'
// as views, so none is copied; a null text gives an empty list.
const std::vector<CServiceLine>& CNetworkFiles::services() {
    const std::string* text = m_services.get();
    if (m_services.generation() != m_parsedGeneration) {
        m_parsedServices.clear();
        m_byPort.clear();
        m_byName.clear();
        m_lookups = 0;
        if (text)
            for (std::string_view rest = *text; !rest.empty();) {
                const auto end = rest.find('\n');
                if (auto s = parseServiceLine(rest.substr(0, end))) m_parsedServices.push_back(std::move(*s));
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            }
        m_parsedGeneration = m_services.generation();
    }
    return m_parsedServices;
}

// The first sixteen look-ups after each parse scan; from the seventeenth the indexes are built
// once and searched. stable_sort keeps file order among equal keys, so both ways return the same
// first match.
bool CNetworkFiles::indexed() {
    // A few look-ups scan faster than a sort; a program that asks many times gets the index.
    constexpr unsigned kScans = 16;
    const auto& all = services();
    if (++m_lookups <= kScans) return false;
    if (m_byPort.empty() && !all.empty()) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            m_byPort.emplace_back(all[i].port, i);
            for (auto& n : all[i].names) m_byName.emplace_back(n, i);
        }
        std::stable_sort(m_byPort.begin(), m_byPort.end(), [](auto& a, auto& b) { return a.first < b.first; });
        std::stable_sort(m_byName.begin(), m_byName.end(), [](auto& a, auto& b) { return a.first < b.first; });
    }
    return true;
}

// The name must equal one of a line's names exactly; the protocol compares without case and, when
// empty, matches any. indexed() also brings m_parsedServices up to date before either search reads
// it.
std::optional<CServiceLine> CNetworkFiles::serviceByName(const std::string& name, const std::string& protocol) {
    auto matches = [&](const CServiceLine& s) {
        return (protocol.empty() || equalsNoCase(s.protocol, protocol)) &&
               std::find(s.names.begin(), s.names.end(), name) != s.names.end();
    };
    if (indexed()) {
        auto range = std::equal_range(m_byName.begin(), m_byName.end(), std::pair<std::string_view, std::size_t>(name, 0),
                                      [](auto& a, auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it)
            if (matches(m_parsedServices[it->second])) return m_parsedServices[it->second];
        return std::nullopt;
    }
    for (auto& s : m_parsedServices)
        if (matches(s)) return s;
    return std::nullopt;
}

std::optional<CServiceLine> CNetworkFiles::serviceByPort(int port, const std::string& protocol) {
    auto matches = [&](const CServiceLine& s) {
        return s.port == port && (protocol.empty() || equalsNoCase(s.protocol, protocol));
    };
    if (indexed()) {
        auto range = std::equal_range(m_byPort.begin(), m_byPort.end(), std::pair<int, std::size_t>(port, 0),
                                      [](auto& a, auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it)
            if (matches(m_parsedServices[it->second])) return m_parsedServices[it->second];
        return std::nullopt;
    }
    for (auto& s : m_parsedServices)
        if (matches(s)) return s;
    return std::nullopt;
}

// Sorted and distinct: "22/tcp", "22/udp" and "7/tcp" with an empty protocol give 7 and 22.
std::vector<int> CNetworkFiles::servicePorts(const std::string& protocol) {
    std::vector<int> out;
    for (auto& s : services())
        if (protocol.empty() || equalsNoCase(s.protocol, protocol)) out.push_back(s.port);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Read and parsed again on every call, with no cache; lines without a valid address are skipped.
std::vector<CHostLine> CNetworkFiles::hostLines() {
    std::vector<CHostLine> out;
    if (const std::string* text = m_hosts.get())
        for (auto& l : splitLines(*text))
            if (auto h = parseHostLine(l)) out.push_back(std::move(*h));
    return out;
}

namespace {

// The text after `merge` changed its lines; nullopt when it left them. A last line without
// a line end keeps lacking it while it stays the last line.
template <class Merge>
std::optional<std::string> mergedText(const std::string& text, Merge merge) {
    auto lines = splitLines(text);
    const std::optional<std::string> openLast =
        text.empty() || text.back() == '\n' ? std::nullopt : std::optional<std::string>(lines.back());
    if (!merge(lines)) return std::nullopt;
    std::string out = joinLines(lines);
    // The test is by text: whatever line ends the merged list, if its text equals the old open
    // last line, the final line end is dropped again.
    if (openLast && !lines.empty() && lines.back() == *openLast) out.pop_back();
    return out;
}

// Replaces the file when the merge changed it.
template <class Merge>
void editLines(const std::string& path, Merge merge) {
    // A missing file reads as empty text, and nothing is written unless the merge changed the
    // lines.
    if (auto out = mergedText(readFileIfExists(path).value_or(std::string()), merge)) replaceFile(path, *out);
}

}  // namespace

void CNetworkFiles::writeServices(const CServiceLine& entry, int mode) {
    // The lock spans read, merge and replace, so another writer taking the same lock cannot slip
    // in between.
    CEtcFileLock lock(servicesPath());
    editLines(servicesPath(), [&](std::vector<std::string>& lines) { return mergeServices(lines, entry, mode); });
    lock.release();
}

// Neither locks nor writes; the result equals before when the merge changes nothing, and invalid
// entries still throw.
std::string CNetworkFiles::servicesAfter(const CServiceLine& entry, int mode, const std::string& before) const {
    return mergedText(before, [&](std::vector<std::string>& lines) { return mergeServices(lines, entry, mode); })
        .value_or(before);
}

void CNetworkFiles::writeHosts(const std::vector<std::string>& names, const std::vector<std::string>& addresses, int mode) {
    CEtcFileLock lock(hostsPath());
    editLines(hostsPath(), [&](std::vector<std::string>& lines) { return mergeHosts(lines, names, addresses, mode); });
    lock.release();
}

namespace {

// Holds one hosts entry in memory; the constructor takes names and addresses as given, while each
// add keeps names unique without regard to case and addresses canonical and unique.
class CHostEntry final : public CIaCounted<ISyHostEntry> {
public:
    CHostEntry(std::shared_ptr<CNetworkFiles> files, std::vector<std::string> names, std::vector<std::string> addresses)
        : m_files(std::move(files)), m_names(std::move(names)), m_addresses(std::move(addresses)) {}

    iastringlist names() const override { return toIa(m_names); }
    iastringlist addresses() const override { return toIa(m_addresses); }
    CIaRef<ISyIterator<iastring>> nameIterator() const override { return textIterator(m_names); }
    CIaRef<ISyIterator<iastring>> addressIterator() const override { return textIterator(m_addresses); }
    void clear() override {
        m_names.clear();
        m_addresses.clear();
    }
    void addName(const iastring& name) override {
        std::string n = toUtf8(name);
        if (!isWord(n)) throwInvalid("Not a valid host name: '" + n + "'");
        if (!containsNoCase(m_names, n)) m_names.push_back(n);
    }
    void addAddress(const iastring& address) override {
        auto a = canonicalAddress(toUtf8(address));
        if (!a) throwInvalid("Not an IP address: '" + toUtf8(address) + "'");
        if (std::find(m_addresses.begin(), m_addresses.end(), *a) == m_addresses.end()) m_addresses.push_back(*a);
    }
    // Both values are checked before either member changes, so a bad one leaves the entry as it
    // was.
    void set(const iastring& name, const iastring& address) override {
        auto a = canonicalAddress(toUtf8(address));
        std::string n = toUtf8(name);
        if (!isWord(n)) throwInvalid("Not a valid host name: '" + n + "'");
        if (!a) throwInvalid("Not an IP address: '" + toUtf8(address) + "'");
        m_names = {n};
        m_addresses = {*a};
    }

    bool getFromHosts() override {
        std::vector<std::string> names, addresses;
        for (auto& h : m_files->hostLines()) {
            auto addr = canonicalAddress(h.address).value_or(h.address);
            bool match = m_names.empty()
                             ? std::find(m_addresses.begin(), m_addresses.end(), addr) != m_addresses.end()
                             : std::any_of(h.names.begin(), h.names.end(), [&](auto& n) { return containsNoCase(m_names, n); });
            if (!match) continue;
            if (std::find(addresses.begin(), addresses.end(), addr) == addresses.end()) addresses.push_back(addr);
            for (auto& n : h.names)
                if (!containsNoCase(names, n)) names.push_back(n);
        }
        if (names.empty()) return false;
        m_names = std::move(names);
        m_addresses = std::move(addresses);
        return true;
    }

    void addToHosts(eSyWriteMode mode) override { m_files->writeHosts(m_names, m_addresses, mode); }

    iastring toString() const override {
        std::string text;
        if (!m_names.empty()) {
            text = m_names[0];
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
        }
        auto sorted = m_addresses;
        std::sort(sorted.begin(), sorted.end());
        for (auto& a : sorted) text += (text.empty() ? "" : " ") + a;
        return fromUtf8(text);
    }

    iastring addressesText() const override {
        std::string text;
        for (auto& a : m_addresses) text += (text.empty() ? "" : " ") + a;
        return fromUtf8(text);
    }

private:
    std::shared_ptr<CNetworkFiles> m_files;
    std::vector<std::string> m_names, m_addresses;
};

class CServicesEntry final : public CIaCounted<ISyServicesEntry> {
public:
    CServicesEntry(std::shared_ptr<CNetworkFiles> files, CServiceLine line) : m_files(std::move(files)), m_e(std::move(line)) {}

    iastringlist names() const override { return toIa(m_e.names); }
    CIaRef<ISyIterator<iastring>> nameIterator() const override { return textIterator(m_e.names); }
    int port() const override { return m_e.port; }
    iastring protocol() const override { return fromUtf8(m_e.protocol); }
    iastring description() const override { return fromUtf8(m_e.description); }
    void clear() override { m_e = CServiceLine(); }
    void addName(const iastring& name) override {
        std::string n = toUtf8(name);
        if (!isWord(n)) throwInvalid("Not a valid service name: '" + n + "'");
        if (std::find(m_e.names.begin(), m_e.names.end(), n) == m_e.names.end()) m_e.names.push_back(n);
    }
    void setPort(int port) override {
        if (port < 0 || port > 65535) throwInvalid("Port out of range: " + std::to_string(port));
        m_e.port = port;
    }
    void setProtocol(const iastring& protocol) override {
        std::string p = toUtf8(protocol);
        // An empty protocol is allowed; look-ups then accept any protocol.
        if (!p.empty() && !isWord(p)) throwInvalid("Not a valid protocol: '" + p + "'");
        m_e.protocol = p;
    }
    void setDescription(const iastring& description) override {
        std::string d = toUtf8(description);
        if (d.find_first_of("\r\n") != std::string::npos) throwInvalid("A services description must be one line");
        m_e.description = d;
    }
    // Replaces the names with the single name; if any step throws, the saved entry is put back
    // before rethrowing.
    void set(const iastring& name, const iastring& protocol, int port) override {
        CServiceLine saved = m_e;
        try {
            m_e.names.clear();
            addName(name);
            setProtocol(protocol);
            setPort(port);
        } catch (...) {
            m_e = std::move(saved);
            throw;
        }
    }

    // Looks up by the first name when there is one, else by port; a find replaces the whole entry,
    // aliases and description included.
    bool getFromServices() override {
        auto found = m_e.names.empty() ? m_files->serviceByPort(m_e.port, m_e.protocol)
                                       : m_files->serviceByName(m_e.names[0], m_e.protocol);
        if (!found) return false;
        m_e = std::move(*found);
        return true;
    }

    void addToServices(eSyWriteMode mode) override { m_files->writeServices(m_e, mode); }
    // Plans without writing. Given prior, before stays prior's original text and this entry is
    // merged into prior's after, so a chain of plans adds up to one edit of the file as it was.
    CSyFileEdit planServices(eSyWriteMode mode, const CSyFileEdit* prior) const override {
        CSyFileEdit edit{m_files->servicesPath(), {}, {}};
        edit.before = prior ? prior->before : readFileIfExists(edit.path).value_or(std::string());
        edit.after = m_files->servicesAfter(m_e, mode, prior ? prior->after : edit.before);
        return edit;
    }

private:
    std::shared_ptr<CNetworkFiles> m_files;
    CServiceLine m_e;
};

}  // namespace

CIaRef<ISyHostEntry> makeHostEntry(std::shared_ptr<CNetworkFiles> files, std::vector<std::string> names,
                                   std::vector<std::string> addresses) {
    return CIaRef<ISyHostEntry>(new CHostEntry(std::move(files), std::move(names), std::move(addresses)));
}

CIaRef<ISyServicesEntry> makeServicesEntry(std::shared_ptr<CNetworkFiles> files, CServiceLine line) {
    return CIaRef<ISyServicesEntry>(new CServicesEntry(std::move(files), std::move(line)));
}

}  // namespace syslib
