// Where a child's output goes when nobody asked for it: the log, or the installer's
// stderr; never the installer's stdout, which carries results.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/exceptions.h"
#include "host/msglib.h"
#include "host/sy/process.h"
#include "support/tempdir.h"
#include "syslib/services.h"

using quillon::fromUtf8;
using quillon::toUtf8;
using ::testing::ElementsAreArray;

namespace {

// Keeps the log lines; everything else a log book does is not needed here.
class CRecordingBook final : public CIaCounted<CModuleLogBook> {
public:
    // The logged texts, in the order log() received them.
    std::vector<std::string> lines;

    void log(iastring text, int) override { lines.push_back(toUtf8(text)); }
    void setLibName(std::u16string_view) override {}
    iastring getLibName() const override { return {}; }
    void setClassName(std::u16string_view) override {}
    iastring getClassName() const override { return {}; }
    void setFunctionName(std::u16string_view) override {}
    iastring getFunctionName() const override { return {}; }
    void setSourceFile(std::u16string_view) override {}
    iastring getSourceFile() const override { return {}; }
    CLogBookNames names() const override { return {}; }
    void setNames(const CLogBookNames&) override {}
    void enter(const CLogName&, const CLogName&) override {}
    void setParameters(iastringlist) override {}
    const iastringlist& getParameters() const override { return m_none; }
    void clearParameters() override {}
    void addParameter(const iastring&) override {}
    bool tracing() const override { return false; }
    void trace(const iastring&, int) override {}
    void message(std::u16string_view, int, int) override {}
    void setMessageKind(int) override {}
    int getMessageKind() const override { return 0; }
    void messageWithCurrentKind(std::u16string_view, int) override {}
    void openSection() override {}
    void closeSection() override {}
    void setTypeMapping(int) override {}
    int getTypeMapping() const override { return 0; }
    void setTypeMapping(int, int) override {}
    void addTypeMapping(int, int) override {}
    // An exception here would make any call of this method by the code under test fail the test.
    ITransactionManager& transactionManager() override { throw std::logic_error("not used"); }

private:
    iastringlist m_none;
};

// Points fd 1 and fd 2 at files for its lifetime, to see what a child writes there.
class CStdFilesCaught {
public:
    // fflush(nullptr) writes out all buffered stdio output first, so text the test printed earlier
    // does not end up in the files. dup keeps the original fds 1 and 2 for restore().
    explicit CStdFilesCaught(const testing_support::TempDir& dir) : m_out(dir / "stdout"), m_err(dir / "stderr") {
        std::fflush(nullptr);
        m_saved[0] = ::dup(1);
        m_saved[1] = ::dup(2);
        redirect(m_out, 1);
        redirect(m_err, 2);
    }
    ~CStdFilesCaught() { restore(); }
    // restore() can be called twice. After the first call the saved fds are -1, so the
    // destructor's call returns at once.
    void restore() {
        if (m_saved[0] < 0) return;
        // Anything buffered while the fds were redirected is flushed into the files before the
        // originals come back.
        std::fflush(nullptr);
        ::dup2(m_saved[0], 1);
        ::dup2(m_saved[1], 2);
        ::close(m_saved[0]);
        ::close(m_saved[1]);
        m_saved[0] = m_saved[1] = -1;
    }
    std::string out() const { return testing_support::readFile(m_out); }
    std::string err() const { return testing_support::readFile(m_err); }

private:
    // O_CLOEXEC applies only to the temporary descriptor. The copy that dup2 makes at fd 1 or 2
    // does not carry the flag, so children still inherit it.
    static void redirect(const std::string& path, int target) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, target);
        ::close(fd);
    }
    std::string m_out, m_err;
    int m_saved[2] = {-1, -1};
};

class ProcessOutputTest : public ::testing::Test {
protected:
    // The child comes from the current process, so a log book attached to that process applies to
    // it.
    CIaRef<ISyChildApplication> shell(const std::string& script, bool withBook) {
        CIaRef<ISyProcess> process = m_service->currentProcess();
        if (withBook) process->attachLogBook(m_book.get());
        auto c = process->createChildApplication();
        c->setExecutable(u"/bin/sh");
        c->setArguments(iastringlist{u"-c", fromUtf8(script)});
        return c;
    }

    testing_support::TempDir dir;
    CIaRef<CRecordingBook> m_book{new CRecordingBook};
    std::shared_ptr<ISyProcessService> m_service = makeProcessService(CSyslibConfig{});
};

// Stdout lines are logged with the prefix "/bin/sh: " and stderr lines with "/bin/sh (stderr): ".
// An unended last line is still logged, CRLF loses its CR, and an empty line leaves only the
// prefix. A 70000-character line is logged as pieces of 65536 and 4464 characters.
TEST_F(ProcessOutputTest, AWaitedChildsOutputIsLoggedLineByLineNamingTheProgram) {
    const std::string longLine(70000, 'x');
    struct {
        const char* what;
        std::string script;
        std::vector<std::string> logged;
    } cases[] = {
        {"nothing", "true", {}},
        {"stdout and stderr", "echo out; echo err >&2; echo more",
         {"/bin/sh: out", "/bin/sh (stderr): err", "/bin/sh: more"}},
        {"unended last line", "printf 'a\\nlast'", {"/bin/sh: a", "/bin/sh: last"}},
        {"CRLF and empty lines", "printf 'a\\r\\n\\nb\\n'", {"/bin/sh: a", "/bin/sh: ", "/bin/sh: b"}},
        {"a line longer than a piece", "printf '%s\\n' " + longLine,
         {"/bin/sh: " + longLine.substr(0, 65536), "/bin/sh: " + longLine.substr(65536)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_book->lines.clear();
        CStdFilesCaught caught(dir);
        auto child = shell(c.script, true);
        child->start(true);
        // Restoring first flushes stdio and puts fds 1 and 2 back, so the files are complete
        // before they are read.
        caught.restore();
        EXPECT_EQ(child->returnCode(), 0);
        EXPECT_EQ(caught.out(), "");
        EXPECT_EQ(caught.err(), "");
        // Each stream's lines keep their order; the two streams are read as they come.
        auto stream = [](const std::vector<std::string>& lines, const std::string& prefix) {
            std::vector<std::string> out;
            for (const auto& l : lines)
                if (l.rfind(prefix, 0) == 0) out.push_back(l);
            return out;
        };
        EXPECT_EQ(m_book->lines.size(), c.logged.size());
        for (const char* prefix : {"/bin/sh: ", "/bin/sh (stderr): "})
            EXPECT_THAT(stream(m_book->lines, prefix), ElementsAreArray(stream(c.logged, prefix)));
    }
}

// A program the child leaves running may go on writing: it is neither blocked nor ended
// by a broken pipe, and the run does not wait for it.
TEST_F(ProcessOutputTest, AProgramLeftRunningMayGoOnWriting) {
    const std::string mark = dir / "mark";
    // The background subshell writes "late" after the wait has ended, and only then the mark. If
    // that echo had blocked or been killed by SIGPIPE, the mark would never appear.
    auto child = shell("(sleep 0.2; echo late; echo done > '" + mark + "') & echo early", true);
    child->start(true);
    EXPECT_EQ(child->returnCode(), 0);
    EXPECT_EQ(m_book->lines, std::vector<std::string>{"/bin/sh: early"});
    // The loop polls for up to 500 × 10 ms, which is 5 s.
    for (int i = 0; i < 500 && testing_support::readFile(mark).empty(); ++i) ::usleep(10000);
    EXPECT_EQ(testing_support::readFile(mark), "done\n");
}

// Output goes to the test's stderr both when no log book is attached and when the child is not
// waited for. In neither case does it reach stdout or the book.
TEST_F(ProcessOutputTest, OutputNobodyReadsGoesToStderrNeverStdout) {
    struct {
        const char* what;
        bool withBook;
        bool wait;
    } cases[] = {{"no log book, waited", false, true}, {"log book, not waited", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_book->lines.clear();
        CStdFilesCaught caught(dir);
        auto child = shell("echo out; echo err >&2", c.withBook);
        child->start(c.wait);
        EXPECT_EQ(child->returnCode(true), 0);
        caught.restore();
        EXPECT_EQ(caught.out(), "");
        EXPECT_EQ(caught.err(), "out\nerr\n");
        EXPECT_TRUE(m_book->lines.empty());
    }
}

// The output is held in memory unless TMPDIR names a directory; there it has no name, and
// a directory it cannot be made in fails the start with the OS's words.
TEST_F(ProcessOutputTest, OutputHeldInMemoryOrUnnamedInTmpdir) {
    // The value is copied because setenv below may invalidate the pointer that getenv returned.
    const char* saved = ::getenv("TMPDIR");
    const std::string restore = saved ? saved : "";
    const std::string place = dir / "tmp";
    ::mkdir(place.c_str(), 0700);
    const struct {
        const char* what;
        const char* tmpdir;  // null: unset
        bool starts;
    } cases[] = {{"unset", nullptr, true}, {"a directory", place.c_str(), true}, {"a missing directory", "/nonexistent/kestrum", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tmpdir) ::setenv("TMPDIR", c.tmpdir, 1);
        else ::unsetenv("TMPDIR");
        m_book->lines.clear();
        auto child = shell("echo out; echo err >&2", true);
        if (c.starts) {
            child->start(true);
            EXPECT_EQ(child->returnCode(), 0);
            EXPECT_THAT(m_book->lines, ::testing::UnorderedElementsAre("/bin/sh: out", "/bin/sh (stderr): err"));
        } else {
            try {
                child->start(true);
                ADD_FAILURE() << "started";
            } catch (const ESyException& e) {
                // The message names the directory and its purpose, followed by the OS's text for
                // ENOENT.
                EXPECT_THAT(e.what(), ::testing::HasSubstr("/nonexistent/kestrum (a temporary file for a child's output)"));
                EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory"));
            }
        }
        // The held output leaves no file behind in TMPDIR, whether the start succeeded or failed.
        EXPECT_TRUE(std::filesystem::is_empty(place));
    }
    if (saved) ::setenv("TMPDIR", restore.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

}  // namespace
