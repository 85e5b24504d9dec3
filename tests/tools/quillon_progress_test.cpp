// What a person sees of a run: the closing summary on a terminal (a pseudo-terminal made by
// script(1)), the same text as the log's last message, and nothing of it in a pipe.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/program.h"
#include "support/quillon_run.h"
#include "support/tempdir.h"

using testing_support::Outcome;
using testing_support::TempDir;

namespace {

// True when s holds a C0 control byte other than a line feed, or DEL. A carriage return or an
// escape sequence that redraws a progress line counts, while plain multi-line text does not.
bool hasControl(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n') || c == 0x7f) return true;
    return false;
}

// Returns the text from the last " MSG " up to, but not including, the next line break, or to the
// end of the log when no break follows. It is empty when the log has no message, so a later find
// on it fails.
std::string lastMessage(const std::string& log) {
    const std::size_t at = log.rfind(" MSG ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

TEST(QuillonProgress, SummaryOnTheTerminalIsTheLogsLastMessage) {
    TempDir dir;
    std::filesystem::create_directories(dir / "src/sub");
    testing_support::writeFile(dir / "src/a", "12345");
    testing_support::writeFile(dir / "src/sub/b", "12345");
    testing_support::writeFile(dir / "src/sub/c", "12345");
    // The first row copies three 5-byte files (3 files, 15 B). The second is skipped by its FALSE
    // condition, and the third fails because its source does not exist. That gives one row done,
    // one failed and one skipped.
    testing_support::sqlite(dir / "k.sqlite",
                            "CREATE TABLE tOS_NODES (Condition TEXT, OpMode TEXT, NodeName TEXT, NodeTarget TEXT);"
                            "INSERT INTO tOS_NODES VALUES ('', 'COPY', '" + dir / "src" + "', '" + dir / "dst" + "');"
                            "INSERT INTO tOS_NODES VALUES ('FALSE', 'COPY', '" + dir / "src" + "', '" + dir / "dst2" + "');"
                            "INSERT INTO tOS_NODES VALUES ('', 'COPY', '" + dir / "missing" + "', '" + dir / "dst3" + "');");
    const std::string summary = "Done: 1 rows done, 1 failed, 1 skipped; 3 files, 15 B; ";
    const std::string quillon = KESTRUM_BUILD_DIR "/bin/quillon --kdb k.sqlite --log q.log";
    // Under script(1) the child's output reaches the pseudo-terminal, which script copies to its
    // own stdout. So a terminal case reads the screen from r.out, and the pipe case reads it from
    // r.err.
    struct {
        const char* what;
        std::string command;
        bool terminal, summaryShown;
    } cases[] = {
        {"terminal", "script -qec 'stty cols 200; " + quillon + " call CIaOsNodes nodesDo' /dev/null", true, true},
        {"quiet terminal", "script -qec 'stty cols 200; " + quillon + " --quiet call CIaOsNodes nodesDo' /dev/null", true, false},
        {"pipe", quillon + " call CIaOsNodes nodesDo", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no log and no dst, so the log's last message and the copied file
        // come from this run alone.
        std::remove((dir / "q.log").c_str());
        (void)std::system(("rm -rf '" + dir / "dst" + "'").c_str());
        Outcome r = testing_support::runIn(dir, c.command);
        // Every case ends with status 1, because the row with the missing source fails whether or
        // not the summary is shown.
        EXPECT_EQ(r.status, 1) << "the last row fails: " << r.out << r.err;
        const std::string screen = c.terminal ? r.out : r.err;
        EXPECT_EQ(screen.find(summary) != std::string::npos, c.summaryShown) << screen;
        // Where stderr is a pipe it must hold only plain lines. Under script no rule is set for
        // control bytes.
        if (!c.terminal) {
            EXPECT_FALSE(hasControl(r.err)) << r.err;
        }
        EXPECT_EQ(testing_support::readFile(dir / "dst/sub/c"), "12345");
        // The log gets the summary as its last message even when --quiet keeps it off the screen.
        EXPECT_NE(lastMessage(testing_support::readFile(dir / "q.log")).find("quillon.runSummary: " + summary), std::string::npos)
            << testing_support::readFile(dir / "q.log");
    }
}

// A row that holds nothing the class knows is skipped, and counted so: a misspelt column
// name must not pass for a row done.
TEST(QuillonProgress, RowsHoldingNothingTheClassKnowsCountAsSkipped) {
    TempDir dir;
    // tOS_ADAPTIONS has lower-case column names. The tOS_NODES row has a NULL OpMode, an empty
    // NodeName and a column Other. Each method therefore gets exactly one row it cannot act on.
    testing_support::sqlite(dir / "k.sqlite",
                            "CREATE TABLE tOS_ADAPTIONS (opmode TEXT, targetname TEXT);"
                            "INSERT INTO tOS_ADAPTIONS VALUES ('INSERT', '/nonexistent/x');"
                            "CREATE TABLE tOS_NODES (OpMode TEXT, NodeName TEXT, Other TEXT);"
                            "INSERT INTO tOS_NODES VALUES (NULL, '', 'x');");
    const std::string quillon = KESTRUM_BUILD_DIR "/bin/quillon --quiet --kdb k.sqlite --log q.log call ";
    for (const char* call : {"CIaOsAdaptions adaptionsDo", "CIaOsNodes nodesDo"}) {
        SCOPED_TRACE(call);
        std::remove((dir / "q.log").c_str());
        Outcome r = testing_support::runIn(dir, quillon + call);
        // A skipped row is not a failure, so the run still exits 0.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(lastMessage(testing_support::readFile(dir / "q.log")).find("Done: 0 rows done, 0 failed, 1 skipped"), std::string::npos)
            << testing_support::readFile(dir / "q.log");
    }
}

}  // namespace
