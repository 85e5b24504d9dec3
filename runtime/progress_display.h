// What a person sees of long work: on a terminal one updating line (a bar, counts, rate,
// time left, the current name), elsewhere a plain line every few seconds of long work and
// nothing for short work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/progress.h"

namespace quillon {

class CProgressDisplay final : public IProgress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Writes to `fd`: a terminal gets the updating line, anything else plain lines. On a
    // terminal, `ticker` redraws from a thread of its own, so a step that reports nothing
    // for a while (a program it waits for) still shows what runs and for how long.
    CProgressDisplay(int fd, bool quiet, Clock clock, bool ticker);
    ~CProgressDisplay() override;
    CProgressDisplay(const CProgressDisplay&) = delete;
    CProgressDisplay& operator=(const CProgressDisplay&) = delete;

    void begin(const iastring& task, eUnit unit, std::uint64_t units, std::uint64_t bytes) override;
    bool advance(std::uint64_t units, std::uint64_t bytes) override;
    void current(const iastring& name) override;
    void end() override;
    void showAs(const iastring& staged, const iastring& final) override;
    void tally(eTally outcome) override;
    bool wanted() const override { return !m_quiet; }

    // The host's status text; "" clears it. Shown as the current name of the line.
    void status(const iastring& text);
    // Takes the line off the terminal before other output is written there.
    void clearLine();
    // Redraws when due (the ticker's call).
    void tick();
    // A closing line: on a terminal only, never with quiet.
    void printSummary(const iastring& text);

    struct CTotals {
        std::uint64_t rowsDone = 0, rowsFailed = 0, rowsSkipped = 0, files = 0, bytes = 0;
        double seconds = 0;
    };
    CTotals totals() const;
    bool terminal() const { return m_tty; }

private:
    struct Task {
        iastring name;
        eUnit unit;
        std::uint64_t units, bytes, doneUnits = 0, doneBytes = 0;
        std::chrono::steady_clock::time_point start;
        std::string current;  // printable UTF-8
    };
    using Lock = std::unique_lock<std::mutex>;
    bool dueLocked(std::chrono::steady_clock::time_point now) const;
    void drawLocked(std::chrono::steady_clock::time_point now);
    void clearLocked();
    std::string lineLocked(std::chrono::steady_clock::time_point now, bool terminal) const;
    // The tasks' part of the line; `name` gets what the innermost is at.
    std::string tasksLocked(std::chrono::steady_clock::time_point now, bool bar, std::string& name) const;
    std::size_t width() const;
    void write(const std::string& text);
    void startTicker();

    const int m_fd;
    const bool m_quiet, m_tty, m_useTicker;
    Clock m_clock;
    mutable std::mutex m_mutex;
    std::vector<Task> m_tasks;
    std::string m_status;
    iastring m_staged, m_final;
    std::chrono::steady_clock::time_point m_runStart, m_shownFrom, m_lastDraw;
    bool m_active = false;  // a task or a status is there to show
    bool m_drawn = false;   // the line is on the terminal now
    bool m_drewOnce = false;
    bool m_namePending = false;  // advance said a redraw is due; the name comes next
    CTotals m_totals;

    std::thread m_ticker;
    std::condition_variable m_wake;
    bool m_stop = false;
};

// "4.2 MB", "812 B": sizes a person reads at a glance.
std::string humanBytes(std::uint64_t bytes);
// A name made fit for one line of a terminal: control characters become '?'.
std::string printableName(const std::string& utf8);

}  // namespace quillon
