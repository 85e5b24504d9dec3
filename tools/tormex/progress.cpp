/*
 * Draws a single self-overwriting status line on stderr while an archive is read. It is on only
 * when the archive is at least 1 MiB and stderr is a terminal. update draws no sooner than one
 * second after construction and then at most every 100 ms. m_drawn records whether the line is on
 * screen, so clear and the destructor erase it only then. finish always draws and ends the line
 * with a newline, leaving it in place.
 */
#include "tools/tormex/progress.h"

#include <unistd.h>

#include <cstdio>

#include "tools/tormex/report.h"

namespace tormex {

namespace {
// Below this an extraction is over before a line would be worth reading.
constexpr std::int64_t kLargeArchive = 1 << 20;
constexpr auto kInterval = std::chrono::milliseconds(100);
// Nor is a line worth drawing for an extraction that is over within a moment.
constexpr auto kFirstDraw = std::chrono::seconds(1);
}  // namespace

Progress::Progress(std::string name, std::int64_t archiveSize)
    : m_on(archiveSize >= kLargeArchive && isatty(STDERR_FILENO)),
      m_name(printable(name)),
      m_size(archiveSize),
      m_start(std::chrono::steady_clock::now()),
      m_next(m_start + kFirstDraw) {}

Progress::~Progress() { clear(); }

void Progress::update(std::int64_t entries, std::int64_t bytesRead) {
    if (!m_on) return;
    auto now = std::chrono::steady_clock::now();
    if (now < m_next) return;
    m_next = now + kInterval;
    draw(entries, bytesRead);
}

void Progress::clear() {
    if (!m_drawn) return;
    // "\r" moves to column 0 and ESC[K erases to the line's end.
    std::fputs("\r\033[K", stderr);
    m_drawn = false;
}

void Progress::finish(std::int64_t entries, std::int64_t bytesRead) {
    if (!m_on) return;
    draw(entries, bytesRead);
    std::fputc('\n', stderr);
    m_drawn = false;
}

void Progress::draw(std::int64_t entries, std::int64_t bytesRead) {
    // Example: 524288 bytes read of 1048576 gives 50. A size of 0 shows 100.
    long long percent = m_size > 0 ? bytesRead * 100 / m_size : 100;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double rate = seconds > 0 ? double(bytesRead) / seconds : 0;
    std::fprintf(stderr, "\r\033[Ktormex: %s: %lld entries, %lld of %lld bytes (%lld%%)", m_name.c_str(),
                 (long long)entries, (long long)bytesRead, (long long)m_size, percent);
    if (rate > 0 && bytesRead < m_size) {
        // Seconds left, rounded. Example: 10e6 bytes left at 2e6 bytes/s gives 5, printed as
        // "0:05".
        const long left = long(double(m_size - bytesRead) / rate + 0.5);
        std::fprintf(stderr, ", %.1f MB/s, %ld:%02ld left", rate / 1e6, left / 60, left % 60);
    }
    std::fflush(stderr);
    m_drawn = true;
}

}  // namespace tormex
