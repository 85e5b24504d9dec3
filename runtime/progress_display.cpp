/*
 * Shows the progress of nested tasks on one file descriptor: on a terminal as one line redrawn in
 * place, elsewhere as a plain line now and then. Every public call takes m_mutex, and the tasks
 * form a stack: begin pushes the innermost, advance adds to it and to the run's totals, current
 * gives it a name and draws when due, and end pops it. dueLocked decides from the clock whether a
 * draw is allowed, and drawLocked builds the line through lineLocked and tasksLocked and writes
 * it. An optional ticker thread redraws after a quiet spell, and the destructor stops and joins it
 * before taking the line off the terminal.
 */
#include "runtime/progress_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/quietthread.h"

namespace quillon {

namespace {

using namespace std::chrono_literals;
// Work shorter than this is over before a line would be worth reading.
constexpr auto kTerminalDelay = 1s;
// The smallest gap between two terminal redraws; the ticker also wakes this often.
constexpr auto kRedraw = 100ms;
// The ticker draws only when no other call has drawn for this long.
constexpr auto kQuiet = 500ms;
// Logs and pipes: a line every few seconds of long work, none for short work.
constexpr auto kPlainDelay = 5s;
// The gap between plain lines once the first one is out.
constexpr auto kPlainEvery = 5s;
// The width of the bar in cells, brackets not counted.
constexpr std::size_t kBarCells = 20;

// Puts a comma before each digit that has a multiple of three digits after it: for 1234567, a
// comma goes before the '2' (six follow) and before the '5' (three follow), giving "1,234,567".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// Rounds to whole seconds first; 3725.4 becomes 3725 and prints as "1:02:05", while 75 stays below
// an hour and prints as "1:15".
std::string clockText(double seconds) {
    const long s = long(seconds + 0.5);
    char buf[32];
    if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Code points, which is what a terminal shows of most names.
std::size_t columns(const std::string& utf8) {
    std::size_t n = 0;
    // Counts every byte that is not a continuation byte (10xxxxxx), which gives one count for each
    // code point.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

// The last `keep` columns of `utf8`, "..." in front when cut.
std::string tailOf(const std::string& utf8, std::size_t keep) {
    // Example: with 10 columns and keep 6, skip is 7, so the loop stops at the eighth lead byte
    // and the result is "..." followed by the last 3 code points, 6 columns in all. A keep of 3 or
    // less has no room beyond the dots and yields "".
    if (columns(utf8) <= keep) return utf8;
    if (keep <= 3) return std::string();
    std::size_t skip = columns(utf8) - (keep - 3), i = 0;
    for (std::size_t seen = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == skip) break;
    }
    return "..." + utf8.substr(i);
}

// NONE, and any value the switch does not name, gets an empty word.
const char* unitWord(IProgress::eUnit unit) {
    switch (unit) {
        case IProgress::FILES: return "files";
        case IProgress::ENTRIES: return "entries";
        case IProgress::ROWS: return "rows";
        case IProgress::NONE: break;
    }
    return "";
}

}  // namespace

// Divides by 1000 (not 1024) until the value is below 1000 or the units run out at PB. Bytes stay
// an exact integer: 4200000 goes to 4200 and then 4.2, which prints as "4.2 MB".
std::string humanBytes(std::uint64_t bytes) {
    static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    double v = double(bytes);
    std::size_t u = 0;
    while (v >= 1000 && u + 1 < std::size(kUnits)) {
        v /= 1000;
        ++u;
    }
    char buf[32];
    if (u == 0) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[u]);
    return buf;
}

// Only bytes below 0x20 and DEL are replaced; bytes from 0x80 up are kept, so UTF-8 sequences pass
// through whole.
std::string printableName(const std::string& utf8) {
    std::string out = utf8;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// The clock is read once here, so both the totals' start and the first draw gap count from
// construction.
CProgressDisplay::CProgressDisplay(int fd, bool quiet, Clock clock, bool ticker)
    : m_fd(fd), m_quiet(quiet), m_tty(isatty(fd) == 1), m_useTicker(ticker), m_clock(std::move(clock)) {
    m_runStart = m_lastDraw = m_clock();
}

// m_stop is set under the lock and the ticker is woken, so its wait returns and the loop ends; the
// join must come before the final clear, because the ticker could still draw until then.
CProgressDisplay::~CProgressDisplay() {
    {
        Lock lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_ticker.joinable()) m_ticker.join();
    Lock lock(m_mutex);
    clearLocked();
}

// m_shownFrom restarts only when nothing was showing, so a nested begin does not push the first
// draw further back. The ticker is started at most once, and only for a terminal that is not quiet
// and when the ticker was asked for.
void CProgressDisplay::begin(const iastring& task, eUnit unit, std::uint64_t units, std::uint64_t bytes) {
    Lock lock(m_mutex);
    const auto now = m_clock();
    if (!m_active) m_shownFrom = now;
    m_active = true;
    m_tasks.push_back(Task{task, unit, units, bytes, 0, 0, now, {}});
    if (m_tty && !m_quiet && m_useTicker && !m_ticker.joinable()) startTicker();
}

// Returns true when a draw is due, but does not draw: m_namePending makes the next current() draw,
// so the line shows the new name. Only FILES and ENTRIES add to the run's file and byte totals.
bool CProgressDisplay::advance(std::uint64_t units, std::uint64_t bytes) {
    Lock lock(m_mutex);
    if (m_tasks.empty()) return false;
    Task& t = m_tasks.back();
    t.doneUnits += units;
    t.doneBytes += bytes;
    if (t.unit == FILES || t.unit == ENTRIES) {
        m_totals.files += units;
        m_totals.bytes += bytes;
    }
    if (!dueLocked(m_clock())) return false;
    m_namePending = true;
    return true;
}

// A name under the staged prefix is shown under the final one instead. The prefix must end at a
// path separator or at the end of the name: a staged "/tmp/s" maps "/tmp/s/a" but not "/tmp/sx".
// An empty staged prefix maps nothing.
void CProgressDisplay::current(const iastring& name) {
    Lock lock(m_mutex);
    if (m_tasks.empty()) return;
    const bool mapped = !m_staged.empty() && name.compare(0, m_staged.size(), m_staged) == 0 &&
                        (name.size() == m_staged.size() || name[m_staged.size()] == u'/');
    m_tasks.back().current = printableName(toUtf8(mapped ? m_final + name.substr(m_staged.size()) : name));
    const auto now = m_clock();
    if (m_namePending || dueLocked(now)) drawLocked(now);
}

// The line goes away only when the last task has ended and no status is left; otherwise the next
// draw shows what remains.
void CProgressDisplay::end() {
    Lock lock(m_mutex);
    if (m_tasks.empty()) return;
    m_tasks.pop_back();
    if (!m_tasks.empty() || !m_status.empty()) return;
    m_active = false;
    m_namePending = false;
    clearLocked();
}

// Used only by current(), which rewrites names with it from then on.
void CProgressDisplay::showAs(const iastring& staged, const iastring& final) {
    Lock lock(m_mutex);
    m_staged = staged;
    m_final = final;
}

// Row outcomes go only into the totals and never into the line.
void CProgressDisplay::tally(eTally outcome) {
    Lock lock(m_mutex);
    switch (outcome) {
        case ROW_DONE: ++m_totals.rowsDone; break;
        case ROW_FAILED: ++m_totals.rowsFailed; break;
        case ROW_SKIPPED: ++m_totals.rowsSkipped; break;
    }
}

// An empty status clears the line only when no task is running; with tasks it leaves the display
// active. A non-empty status starts showing the same way begin does.
void CProgressDisplay::status(const iastring& text) {
    Lock lock(m_mutex);
    const auto now = m_clock();
    m_status = printableName(toUtf8(text));
    if (m_status.empty()) {
        if (m_tasks.empty()) {
            m_active = false;
            clearLocked();
        }
        return;
    }
    if (!m_active) m_shownFrom = now;
    m_active = true;
    if (m_tty && !m_quiet && m_useTicker && !m_ticker.joinable()) startTicker();
    if (dueLocked(now)) drawLocked(now);
}

void CProgressDisplay::clearLine() {
    Lock lock(m_mutex);
    clearLocked();
}

void CProgressDisplay::tick() {
    Lock lock(m_mutex);
    const auto now = m_clock();
    if (m_namePending || dueLocked(now)) drawLocked(now);
}

// The checks come before the lock; m_quiet and m_tty are const, so they need no lock.
void CProgressDisplay::printSummary(const iastring& text) {
    if (m_quiet || !m_tty) return;
    Lock lock(m_mutex);
    clearLocked();
    write(printableName(toUtf8(text)) + "\n");
}

// Seconds since construction, read at the moment of the call.
CProgressDisplay::CTotals CProgressDisplay::totals() const {
    Lock lock(m_mutex);
    CTotals t = m_totals;
    t.seconds = std::chrono::duration<double>(m_clock() - m_runStart).count();
    return t;
}

// On a terminal the first draw comes after kTerminalDelay, and later ones every kRedraw. After a
// clear, m_drawn is false, so the line may come back at once. A plain output waits kPlainDelay and
// then writes every kPlainEvery.
bool CProgressDisplay::dueLocked(std::chrono::steady_clock::time_point now) const {
    if (m_quiet || !m_active) return false;
    if (m_tty) return now - m_shownFrom >= kTerminalDelay && (!m_drawn || now - m_lastDraw >= kRedraw);
    return now - m_shownFrom >= kPlainDelay && (!m_drewOnce || now - m_lastDraw >= kPlainEvery);
}

// m_namePending is cleared even when nothing is drawn, so a stale request cannot force a later
// draw.
void CProgressDisplay::drawLocked(std::chrono::steady_clock::time_point now) {
    m_namePending = false;
    if (m_quiet || !m_active) return;
    std::string line = lineLocked(now, m_tty);
    if (m_tty) {
        // "\r" returns to the start of the line and "\033[K" erases whatever the older, longer
        // line left to the right.
        write("\r" + line + "\033[K");
        m_drawn = true;
    } else {
        write("quillon: " + line + "\n");
    }
    m_drewOnce = true;
    m_lastDraw = now;
}

// Writes nothing unless a line is on the terminal, so no stray escape sequences reach it.
void CProgressDisplay::clearLocked() {
    if (!m_drawn) return;
    write("\r\033[K");
    m_drawn = false;
}

// For plain output the tasks come first, then ": " and the name, or whichever of the two is not
// empty.
std::string CProgressDisplay::lineLocked(std::chrono::steady_clock::time_point now, bool terminal) const {
    std::string name;
    std::string line = tasksLocked(now, terminal, name);
    if (!terminal) return line.empty() ? name : name.empty() ? line : line + ": " + name;
    // One line that never wraps: the bar goes first, then the front of the tasks; the name
    // keeps its end, which tells most.
    const std::size_t room = width() - 1, keep = 20;
    if (columns(line) + 2 + keep > room) line = tasksLocked(now, false, name);
    if (line.empty()) return tailOf(name, room);
    if (name.empty()) return tailOf(line, room);
    if (columns(line) + 2 + keep > room) line = tailOf(line, room - 2 - keep);
    // The name gets whatever room the tasks leave after ": ", and its end is kept.
    return line + ": " + tailOf(name, room - 2 - columns(line));
}

std::string CProgressDisplay::tasksLocked(std::chrono::steady_clock::time_point now, bool bar, std::string& name) const {
    std::string line;
    name = m_status;
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
        const Task& t = m_tasks[i];
        const bool inner = i + 1 == m_tasks.size();
        // For rows, the number shown is the row in progress, counted from one and capped at the
        // total: with doneUnits 4 of 10 it is "row 5/10", with 10 of 10 it is "row 10/10". With no
        // total it is doneUnits+1.
        const std::uint64_t shownUnit = t.unit == ROWS ? std::min(t.doneUnits + 1, t.units ? t.units : t.doneUnits + 1) : t.doneUnits;
        if (!line.empty()) line += " > ";
        if (!inner) {
            // Outer tasks as short as they can be: the row a copy belongs to, the method that runs.
            if (t.unit == ROWS) line += "row " + grouped(shownUnit) + (t.units ? "/" + grouped(t.units) : "");
            else line += printableName(toUtf8(t.name));
            continue;
        }
        line += printableName(toUtf8(t.name));
        // The fraction comes from bytes when their total is known, else from units; it is -1 when
        // neither total is known, and it is capped at 1.
        double fraction = -1;
        if (t.bytes) fraction = double(t.doneBytes) / double(t.bytes);
        else if (t.units) fraction = double(t.doneUnits) / double(t.units);
        if (fraction > 1) fraction = 1;
        if (bar && fraction >= 0) {
            // A fraction of 0.37 fills 7 of the 20 cells (7.4 truncated) and prints "37%".
            const std::size_t filled = std::size_t(fraction * kBarCells);
            line += " [" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] " +
                    std::to_string(int(fraction * 100)) + "%";
        }
        if (t.unit == ROWS) line += " row " + grouped(shownUnit) + (t.units ? "/" + grouped(t.units) : "");
        else if (t.unit != NONE) line += " " + grouped(t.doneUnits) + (t.units ? "/" + grouped(t.units) : "") + " " + unitWord(t.unit);
        if (t.bytes) line += ", " + humanBytes(t.doneBytes) + "/" + humanBytes(t.bytes);
        else if (t.doneBytes) line += ", " + humanBytes(t.doneBytes);
        // Rates appear only after a full second, so the first instant gives no huge value.
        const double elapsed = std::chrono::duration<double>(now - t.start).count();
        if (elapsed >= 1) {
            if (t.doneBytes) line += ", " + humanBytes(std::uint64_t(double(t.doneBytes) / elapsed)) + "/s";
            else if ((t.unit == FILES || t.unit == ENTRIES) && t.doneUnits)
                line += ", " + grouped(std::uint64_t(double(t.doneUnits) / elapsed)) + " " + unitWord(t.unit) + "/s";
        }
        // The time left is elapsed*(1-f)/f: 30 s at 0.25 gives 90 s, shown as "1:30 left". With no
        // fraction known, the elapsed time is shown instead; at exactly 0 neither appears.
        if (fraction > 0 && elapsed >= 1) line += ", " + clockText(elapsed * (1 - fraction) / fraction) + " left";
        else if (fraction < 0) line += ", " + clockText(elapsed);
        // A non-empty name from the innermost task replaces the status text; outer tasks never set
        // it.
        if (!t.current.empty()) name = t.current;
    }
    return line;
}

// Uses 80 columns when the size cannot be read or is under 20 columns.
std::size_t CProgressDisplay::width() const {
    struct winsize ws {};
    if (::ioctl(m_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) return ws.ws_col;
    return 80;
}

// Retries after EINTR, goes on after a partial write, and stops without a word on an error or a
// zero-byte write.
void CProgressDisplay::write(const std::string& text) {
    for (std::size_t off = 0; off < text.size();) {
        ssize_t n = ::write(m_fd, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a display that cannot be written loses nothing but itself
        off += std::size_t(n);
    }
}

// wait_for releases m_mutex while it waits, so the other calls can run; the thread wakes every
// kRedraw or when the destructor notifies it.
void CProgressDisplay::startTicker() {
    m_ticker = quietThread([this] {
        Lock lock(m_mutex);
        while (!m_stop) {
            m_wake.wait_for(lock, kRedraw);
            if (m_stop) break;
            // Only for work that has gone quiet: while it reports, its own calls draw, with
            // the name of the moment.
            const auto now = m_clock();
            if (now - m_lastDraw >= kQuiet && dueLocked(now)) drawLocked(now);
        }
    });
}

}  // namespace quillon
