// The progress display as a person sees it on a terminal (a pseudo-terminal here) and as a
// pipe or log gets it; time is the test's own clock, so nothing here waits.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/progress_display.h"

using namespace std::chrono_literals;
using quillon::CProgressDisplay;

namespace {

enum class Sink { TERMINAL, PIPE };

// A display writing to a pseudo-terminal or a pipe, and what arrived at the other end.
class Screen {
public:
    Screen(Sink sink, bool quiet, unsigned short columns = 160) {
        int fds[2];
        if (sink == Sink::TERMINAL) {
            struct winsize size {};
            size.ws_col = columns;
            size.ws_row = 24;
            EXPECT_EQ(::openpty(&fds[0], &fds[1], nullptr, nullptr, &size), 0);
            struct termios raw {};
            ::tcgetattr(fds[1], &raw);
            ::cfmakeraw(&raw);  // bytes as written, no "\n" -> "\r\n"
            ::tcsetattr(fds[1], TCSANOW, &raw);
        } else {
            EXPECT_EQ(::pipe(fds), 0);
        }
        m_read = fds[0];
        m_write = fds[1];
        ::fcntl(m_read, F_SETFL, O_NONBLOCK);
        // The lambda returns the Screen's own `now`, so a test moves the display's clock only by
        // adding to `now`, and nothing has to sleep.
        display = std::make_unique<CProgressDisplay>(m_write, quiet, [this] { return now; }, false);
    }
    // The display is destroyed first, while both descriptors are still open, so anything it writes
    // as it goes still has an open file to reach.
    ~Screen() {
        display.reset();
        ::close(m_write);
        ::close(m_read);
    }
    // Reads until nothing more is waiting and appends it to what earlier calls read, so each call
    // returns all output since construction. Tests rely on this when they compare a later position
    // with the size of an earlier result.
    std::string seen() {
        char buf[4096];
        for (ssize_t n; (n = ::read(m_read, buf, sizeof buf)) > 0;) m_seen.append(buf, std::size_t(n));
        return m_seen;
    }
    std::chrono::steady_clock::time_point now{};
    std::unique_ptr<CProgressDisplay> display;

private:
    int m_read = -1, m_write = -1;
    std::string m_seen;
};

// True for any byte below 0x20 other than '\n', and for DEL, so a carriage return or an ESC from a
// redraw counts as control.
bool hasControl(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    return false;
}

// A copy of 10,000 files through the display: 100 ms per 100 files, names under a staged
// directory that is shown under its final name.
void longCopy(Screen& s, std::chrono::milliseconds total) {
    IProgress& p = *s.display;
    CProgressShowAs names(p, u"/opt/.app.kestrum-42", u"/opt/app");
    // Each 100 ms step adds 100 of the 10,000 files and 100 * 4096 bytes. Three seconds is 30
    // steps, so the display reaches 3,000 files, which is the count the terminal test looks for.
    CProgressTask task(&p, u"copy", IProgress::FILES, 10000, 0);
    for (auto t = 0ms; t < total; t += 100ms) {
        s.now += 100ms;
        // A name is reported only when advance returns true. It is built from the elapsed
        // milliseconds, giving f0.dat, f100.dat and so on, under the staging path that `names`
        // maps to /opt/app.
        if (p.advance(100, 100 * 4096)) p.current(u"/opt/.app.kestrum-42/d041/f" + quillon::fromUtf8(std::to_string(t.count())) + u".dat");
    }
}

TEST(ProgressDisplay, TerminalShowsOneUpdatingLineWithTotalsAndFinalNames) {
    Screen s(Sink::TERMINAL, false);
    longCopy(s, 3s);
    const std::string out = s.seen();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), std::string::npos) << "one line, redrawn in place";
    // The last four bytes, "\r\033[K", go back to the line start and clear the line.
    EXPECT_EQ(out.rfind("\r\033[K"), out.size() - 4) << "the line is taken away when the work ends";
    // Searching from size - 5 skips the closing "\r", so this finds the start of the last line
    // that was drawn.
    const std::string last = out.substr(out.rfind('\r', out.size() - 5));
    EXPECT_NE(last.find("copy ["), std::string::npos) << last;
    EXPECT_NE(last.find("3,000/10,000 files"), std::string::npos) << last;
    EXPECT_NE(last.find("MB/s"), std::string::npos) << last;
    EXPECT_NE(last.find("left"), std::string::npos) << last;
    EXPECT_NE(last.find("/opt/app/d041/f"), std::string::npos) << last;
    EXPECT_EQ(out.find("kestrum-42"), std::string::npos) << "never the staging name";
}

TEST(ProgressDisplay, WhatEachSinkGets) {
    struct Case {
        const char* what;
        Sink sink;
        bool quiet;
        std::chrono::milliseconds work;
        bool shown;
    } cases[] = {
        {"short work on a terminal", Sink::TERMINAL, false, 800ms, false},
        {"short work in a pipe", Sink::PIPE, false, 4s, false},
        {"quiet terminal", Sink::TERMINAL, true, 30s, false},
        {"quiet pipe", Sink::PIPE, true, 30s, false},
        {"long work in a pipe", Sink::PIPE, false, 30s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Screen s(c.sink, c.quiet);
        longCopy(s, c.work);
        const std::string out = s.seen();
        // With a pipe, 4 s of work is too short for any line, because the first plain line comes
        // after 5 s. A quiet display shows nothing in either sink.
        EXPECT_EQ(!out.empty(), c.shown) << out;
        s.display->printSummary(u"Done.");
        // Because seen() accumulates, a summary written right after the earlier output is found at
        // exactly out.size().
        EXPECT_EQ(s.seen().find("Done."), c.sink == Sink::TERMINAL && !c.quiet ? out.size() : std::string::npos)
            << "the summary is for a person at a terminal";
        if (c.sink != Sink::PIPE) continue;
        EXPECT_FALSE(hasControl(out)) << out;
        if (!c.shown) continue;
        // a plain line every five seconds at most: 30 s of work, the first after 5 s
        std::size_t lines = 0;
        for (char ch : out) lines += ch == '\n';
        // Thirty seconds of work, with at most one line every five seconds, allows at most six
        // lines.
        EXPECT_LE(lines, 6u) << out;
        EXPECT_EQ(out.rfind("quillon: copy ", 0), 0u) << out;
        EXPECT_NE(out.find("/opt/app/d041/f"), std::string::npos) << out;
        EXPECT_EQ(out.find("kestrum-42"), std::string::npos) << out;
    }
}

TEST(ProgressDisplay, ANarrowTerminalKeepsOneLineAndTheNamesEnd) {
    for (unsigned short columns : {40, 80}) {
        SCOPED_TRACE(columns);
        Screen s(Sink::TERMINAL, false, columns);
        longCopy(s, 2s);
        const std::string out = s.seen();
        // `from` is just after the last drawing "\r" and `to` is its "\033[K". Both searches start
        // before the final clear.
        const std::size_t from = out.rfind('\r', out.size() - 5) + 1, to = out.rfind("\033[K", out.size() - 5);
        ASSERT_LT(from, to) << out;
        const std::string last = out.substr(from, to - from);
        EXPECT_LT(last.size(), columns) << last;
        EXPECT_NE(last.find(".dat"), std::string::npos) << last;
        EXPECT_EQ(last.find("kestrum"), std::string::npos) << last;
    }
}

TEST(ProgressDisplay, NamesCannotDriveTheTerminal) {
    Screen s(Sink::TERMINAL, false);
    IProgress& p = *s.display;
    p.begin(u"remove", IProgress::FILES, 0, 0);
    s.now += 2s;
    ASSERT_TRUE(p.advance(1, 0));
    p.current(u"/tmp/evil\x1b]0;title\x07\x1b[2J\n.txt");
    p.end();
    const std::string out = s.seen();
    // Each control character in the name becomes one '?': ESC, BEL, ESC and the newline give the
    // four question marks.
    EXPECT_NE(out.find("/tmp/evil?]0;title??[2J?.txt"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b]"), std::string::npos);
}

TEST(ProgressDisplay, NestedTasksShowRowAndInnerWork) {
    Screen s(Sink::TERMINAL, false);
    IProgress& p = *s.display;
    p.begin(u"CIaOsNodes NODESDO", IProgress::ROWS, 40, 0);
    p.advance(2, 0);
    p.current(u"COPY /src");
    p.begin(u"copy", IProgress::FILES, 500, 0);
    s.now += 2s;
    ASSERT_TRUE(p.advance(250, 1000000));
    p.current(u"/opt/app/f.dat");
    const std::string out = s.seen();
    // Two rows advanced out of 40 means the third row is in progress. The inner task at 250 of 500
    // is 50%, which fills 10 of the 20 bar cells.
    EXPECT_NE(out.find("row 3/40 > copy [##########..........] 50% 250/500 files"), std::string::npos) << out;
    EXPECT_NE(out.find("/opt/app/f.dat"), std::string::npos) << out;
    p.end();
    p.end();
}

TEST(ProgressDisplay, StepWithoutCountsShowsItsNameAndTime) {
    Screen s(Sink::TERMINAL, false);
    s.display->begin(u"CIaOsExecutes.callAndWait", IProgress::NONE, 0, 0);
    s.now += 500ms;
    s.display->tick();
    // Half a second of a step without counts draws nothing yet.
    EXPECT_EQ(s.seen(), "") << "not for a moment";
    s.now += 2s;
    s.display->tick();
    // The step is drawn with its name and elapsed time. The expectation shows the 2.5 s that have
    // passed as 0:03.
    EXPECT_NE(s.seen().find("\rCIaOsExecutes.callAndWait, 0:03\033[K"), std::string::npos) << s.seen();
    s.display->end();
}

TEST(ProgressDisplay, TotalsAndSummary) {
    Screen s(Sink::TERMINAL, false);
    IProgress& p = *s.display;
    {
        CProgressTask rows(&p, u"CIaOsNodes NODESDO", IProgress::ROWS, 3, 0);
        for (auto outcome : {IProgress::ROW_DONE, IProgress::ROW_FAILED, IProgress::ROW_SKIPPED}) {
            p.tally(outcome);
            p.advance(1, 0);
        }
        CProgressTask copy(&p, u"copy", IProgress::FILES, 2, 0);
        p.advance(2, 5000);
    }
    s.now += 1500ms;
    const auto t = s.display->totals();
    EXPECT_EQ(t.rowsDone, 1u);
    EXPECT_EQ(t.rowsFailed, 1u);
    EXPECT_EQ(t.rowsSkipped, 1u);
    EXPECT_EQ(t.files, 2u) << "rows are not files";
    EXPECT_EQ(t.bytes, 5000u);
    // The clock moved 1.5 s after the tasks ended, and the totals still report that time.
    EXPECT_DOUBLE_EQ(t.seconds, 1.5);
    s.display->printSummary(u"Done: 1 rows done");
    EXPECT_EQ(s.seen(), "Done: 1 rows done\n");
}

}  // namespace
