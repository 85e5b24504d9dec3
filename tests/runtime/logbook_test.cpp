/*
 * Tests for the module log book, the log files it feeds, the test kit's JSON log reader and the
 * message catalog. Each LogBookTest configures CMoObjects with a database, a text log and a
 * JSON-lines log inside a fresh temporary directory. It then builds a log book over a chain of
 * message libraries and shuts everything down after the test. The tests log messages, lines,
 * traces and parameters, then close the transaction and flush before reading the files back,
 * because a line is only in the file after the flush. Separate tests cover a log file that cannot
 * be written and catalog placeholder expansion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "host/moobjects.h"
#include "support/json_log.h"
#include "host/msglib.h"
#include "runtime/services.h"
#include "support/tempdir.h"

using testing_support::TempDir;

namespace {

class LogBookTest : public ::testing::Test {
protected:
    void SetUp() override {
        CHostConfig c;
        c.kdbPath = dir / "k.sqlite";
        c.logPath = dir / "q.log";
        c.jsonLogPath = dir / "q.jsonl";
        // SetUp reads the virtual trace(), so a subclass can turn tracing on without repeating
        // this setup.
        c.trace = trace();
        CMoObjects::configure(c);
        auto& f = CMoObjects::getMessageLibFactory();
        // The log book is built over a Timestamp library that wraps a Buffered library, which ends
        // the chain with nullptr.
        book = f.createLogBook(f.createMessageLib(u"Timestamp", f.createMessageLib(u"Buffered", nullptr)), u"kestrum",
                               u"CTest");
    }
    void TearDown() override {
        // The book is released before shutdown, so no reference to it outlives the shared objects.
        book = nullptr;
        CMoObjects::shutdown();
    }
    virtual bool trace() const { return false; }
    // Closes the open transaction with flag 0 and flushes, then reads q.jsonl from its start.
    // Lines therefore pile up across calls within one test, and callers that only want the close
    // and flush ignore the result.
    std::vector<std::string> jsonLines() {
        book->transactionManager().closeTransaction(0);
        CMoObjects::flushLogs();
        std::vector<std::string> out;
        std::ifstream in(dir / "q.jsonl");
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    TempDir dir;
    CIaRef<CModuleLogBook> book;
};

TEST_F(LogBookTest, MessagesCarryIdKindParamsAndCatalogText) {
    book->addParameter(u"tOS_EXECUTES");
    // The embedded quote must come out escaped as \" inside the params array.
    book->addParameter(u"CALL\"ANDWAIT");
    book->message(u"osmod.executes.succeeded", KIND_INFO, 7);
    // The parameters are used up by message(), so the next message starts with none.
    EXPECT_TRUE(book->getParameters().empty());
    auto lines = jsonLines();
    // One message line, plus one "txn" line that records the close with flag 0 done by jsonLines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("type":"message","kind":100,"id":"osmod.executes.succeeded","params":["tOS_EXECUTES","CALL\"ANDWAIT"])"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(R"("class":"CTest")"), std::string::npos);
    // Different first and last positions mean the parameter appears twice: once in params and once
    // in the expanded catalog text.
    EXPECT_NE(lines[0].find("tOS_EXECUTES"), lines[0].rfind("tOS_EXECUTES")) << "text carries the parameter";
    EXPECT_NE(lines[1].find(R"("type":"txn","flag":0)"), std::string::npos) << lines[1];
}

TEST_F(LogBookTest, BytesThatAreNotUtf8StayValidJsonAndRawInTheTextLog) {
    book->log(quillon::fromUtf8("caf\xe9 \"x\" \xc3\xa9"), 3);
    auto lines = jsonLines();
    ASSERT_FALSE(lines.empty());
    // The byte 0xE9 as U+EFE9; a real U+00E9 stays itself.
    EXPECT_NE(lines[0].find("\"text\":\"caf\xee\xbf\xa9 \\\"x\\\" \xc3\xa9\""), std::string::npos) << lines[0];
    // The text log, unlike the JSON, keeps the original bytes, including the lone 0xE9.
    std::ifstream in(dir / "q.log");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("caf\xe9 \"x\" \xc3\xa9"), std::string::npos);
}

// A text handed over in UTF-8 is logged as the same text handed over as text would be:
// invalid bytes, quotes, control characters and line breaks alike.
TEST_F(LogBookTest, Utf8TextIsLoggedLikeTheSameText) {
    // Timestamps differ between the two writes, so they are removed before the outputs are
    // compared.
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT[\d:.]+Z)");
    const char* cases[] = {"plain", "caf\xe9 \"x\" \xc3\xa9 \\ \xed\xa0\x80", "a\n2001-01-01 LOG\r\n\tb\x07\x7f\nend\n"};
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        std::string logged[2], json[2];
        for (int way = 0; way < 2; ++way) {
            // The file sizes are taken before each write, so only the output of this way is
            // compared.
            const std::size_t text0 = testing_support::readFile(dir / "q.log").size();
            const std::size_t json0 = testing_support::readFile(dir / "q.jsonl").size();
            if (way == 0) book->log(quillon::fromUtf8(c), 5);
            else book->logUtf8(c, 5);
            // Called only for its transaction close and flush; each way therefore also adds one
            // txn line, identical in both.
            jsonLines();
            logged[way] = std::regex_replace(testing_support::readFile(dir / "q.log").substr(text0), stamp, "");
            json[way] = std::regex_replace(testing_support::readFile(dir / "q.jsonl").substr(json0), stamp, "");
        }
        EXPECT_EQ(logged[1], logged[0]);
        EXPECT_EQ(json[1], json[0]);
        EXPECT_NE(json[1].find("\"text\":\""), std::string::npos) << json[1];
    }
    // The OS's words logged so still explain the error that follows.
    book->logUtf8("open(/no/such): No such file or directory", 6);
    book->message(u"no.such.id", KIND_ERROR, 7);
    jsonLines();
    EXPECT_NE(CMoObjects::lastErrorMessage().find(u"(open(/no/such): No such file or directory)"), iastring::npos)
        << quillon::toUtf8(CMoObjects::lastErrorMessage());
}

// Each case maps an incoming message kind to the kind written; KIND_INFO is written as 100 and
// KIND_ERROR as 103, as the other tests show.
TEST_F(LogBookTest, TypeMappings) {
    struct {
        const char* name;
        std::function<void(CModuleLogBook&)> set;
        int in, out;
    } cases[] = {
        {"none", [](CModuleLogBook&) {}, 103, 103},
        {"kdb 2113", [](CModuleLogBook& b) { b.setTypeMapping(TM_KDB_BEGIN); }, 103, 103},
        {"nobreak 273 error", [](CModuleLogBook& b) { b.setTypeMapping(TM_NOBREAK); }, 103, 102},
        {"nobreak 273 info", [](CModuleLogBook& b) { b.setTypeMapping(TM_NOBREAK); }, 100, 100},
        {"pair 103->100", [](CModuleLogBook& b) { b.setTypeMapping(103, 100); }, 103, 100},
        {"pair 103->102", [](CModuleLogBook& b) { b.setTypeMapping(103, 102); }, 103, 102},
        {"pair keeps others", [](CModuleLogBook& b) { b.setTypeMapping(103, 100); }, 102, 102},
        {"added pair over 273", [](CModuleLogBook& b) { b.setTypeMapping(TM_NOBREAK); b.addTypeMapping(100, 102); }, 103, 102},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mapping is reset before each case, so settings from an earlier case do not leak into
        // later ones.
        book->setTypeMapping(TM_NONE);
        c.set(*book);
        book->message(u"x.y", c.in, 1);
        auto lines = jsonLines();
        ASSERT_GE(lines.size(), 2u);
        // The last line is always the txn close written by jsonLines, so the message just sent is
        // the second to last.
        const std::string& m = lines[lines.size() - 2];
        // Example: TM_NOBREAK turns 103 into 102 but leaves 100 alone, and a pair 103->100 leaves
        // 102 as it is.
        EXPECT_NE(m.find("\"kind\":" + std::to_string(c.out) + ","), std::string::npos) << m;
    }
}

TEST_F(LogBookTest, PairToTraceLevelIsDroppedWithoutTrace) {
    // Mapped to 2, the message is written as a trace line, which a book without tracing drops.
    book->setTypeMapping(103, 2);
    book->message(u"x.y", 103, 1);
    EXPECT_TRUE(jsonLines().empty()) << "nothing written, and an empty transaction's close is not recorded";
}

TEST_F(LogBookTest, TraceLinesOnlyWithTrace) {
    // The fixture configures trace() as false, so this book does not trace.
    EXPECT_FALSE(book->tracing());
    book->trace(u"begin of function", 1);
    book->log(u"a log line", 2);
    // Flag 1 is recorded because the transaction holds the log line; the close with 0 in jsonLines
    // then finds it empty.
    book->transactionManager().closeTransaction(1);
    auto lines = jsonLines();
    ASSERT_EQ(lines.size(), 2u) << "the later close of the empty transaction is not recorded";
    EXPECT_NE(lines[0].find(R"("type":"log")"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("flag":1)"), std::string::npos);
}

// A close with flag 1 is written even when the transaction is empty; the following close with flag
// 0 is not.
TEST_F(LogBookTest, FailedCloseOfAnEmptyTransactionIsRecorded) {
    book->transactionManager().closeTransaction(1);
    book->transactionManager().closeTransaction(0);
    auto lines = jsonLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("flag":1)"), std::string::npos);
}

// The test kit's reader takes the log back from a mark, every field decoded.
TEST_F(LogBookTest, JsonLinesReadBackFromAMark) {
    // The reader is opened before anything is written; mark() then sets the point after which
    // sinceMark() returns lines.
    testing_support::CJsonLogReader reader(dir / "q.jsonl");
    book->message(u"x.before", KIND_INFO, 1);
    jsonLines();
    reader.mark();
    // The parameters hold a quote, a backslash, a tab, a non-ASCII letter and a character outside
    // the BMP, so every JSON escape path is exercised.
    book->addParameter(u"quote \" backslash \\ tab \t \u00e9 \U0001F600");
    book->addParameter(u"line\nbreak \x01");
    book->message(u"osmod.executes.succeeded", KIND_ERROR, 7);
    book->transactionManager().closeTransaction(1);
    CMoObjects::flushLogs();

    auto lines = reader.sinceMark();
    ASSERT_EQ(lines.size(), 2u);
    const auto& m = lines[0];
    EXPECT_EQ(m.type, "message");
    EXPECT_EQ(m.kind, KIND_ERROR);
    EXPECT_EQ(m.id, "osmod.executes.succeeded");
    // The reader gives the parameters back as UTF-8: U+00E9 as C3 A9 and U+1F600 as F0 9F 98 80.
    EXPECT_EQ(m.params, (std::vector<std::string>{"quote \" backslash \\ tab \t \xc3\xa9 \xf0\x9f\x98\x80", "line\nbreak \x01"}));
    EXPECT_EQ(m.className, "CTest");
    EXPECT_EQ(m.line, 7);
    EXPECT_EQ(lines[1].type, "txn");
    EXPECT_EQ(lines[1].flag, 1);
    // A txn line has no kind, so the decoded kind tests false.
    EXPECT_FALSE(lines[1].kind);
    // messages() looks only past the mark, so the message written before it is not found.
    EXPECT_TRUE(reader.messages("x.before").empty()) << "written before the mark";
    EXPECT_EQ(reader.messages("osmod.executes.succeeded").size(), 1u);
}

TEST(JsonLogReader, MalformedLinesAreRefused) {
    // Each line fails in a different way: empty, not JSON, unclosed, bad number, unknown escape,
    // trailing text, non-string parameter, and a raw control byte.
    for (const char* bad : {"", "not json", R"({"type":"log")", R"({"kind":1x})", R"({"text":"a\qb"})",
                            R"({"type":"log"} trailing)", R"({"params":[1]})", "{\"text\":\"raw\x01\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(testing_support::parseLogLine(bad), std::runtime_error);
    }
    // A surrogate pair decodes to one four-byte character, and unknown fields such as "extra" are
    // ignored.
    EXPECT_EQ(testing_support::parseLogLine(R"({"text":"\ud83d\ude00 \u00e9","ts":"t","extra":[]})").text, "\xf0\x9f\x98\x80 \xc3\xa9");
}

class TracingLogBookTest : public LogBookTest {
    // Overriding trace() makes the fixture's SetUp configure the host with tracing on.
    bool trace() const override { return true; }
};

TEST_F(TracingLogBookTest, TraceLinesWritten) {
    book->setFunctionName(u"f()");
    book->trace(u"begin of function", 1);
    auto lines = jsonLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("type":"trace")"), std::string::npos);
    EXPECT_NE(lines[0].find(R"x("function":"f()")x"), std::string::npos);
    std::string text = testing_support::readFile(dir / "q.log");
    // The text log's trace line names the class and the function set before the trace.
    EXPECT_NE(text.find("TRC CTest f(): begin of function"), std::string::npos) << text;
}

// A text that hands itself over in pieces, as a table's rows.
class CPieces final : public IStreamedText {
public:
    // Hands out n copies of piece on each write() call, one call to out() per copy.
    CPieces(std::size_t n, iastring piece) : m_n(n), m_piece(std::move(piece)) {}
    void write(const std::function<void(std::u16string_view)>& out) const override {
        ++reads;
        for (std::size_t i = 0; i < m_n; ++i) out(m_piece);
    }
    // Counts write() calls, which the test compares with the expected number of readings; mutable
    // because write() is const.
    mutable int reads = 0;

private:
    std::size_t m_n;
    iastring m_piece;
};

TEST_F(LogBookTest, StreamedParameterIsWrittenWhereItStandsAndCutInTheReport) {
    // One reading serves the text log and both places in the JSON line; a text too large
    // to hold (over 2 MB of JSON) is read again for each. The report reads the start.
    for (auto [n, reads] : {std::pair{std::size_t(3000), 1 + 1}, std::pair{std::size_t(120000), 1 + 3}}) {
        SCOPED_TRACE(n);
        // Returns 0 while a file does not exist yet, which is the case on the first pass.
        auto sizeOf = [&](const char* name) {
            std::error_code ec;
            const auto n = std::filesystem::file_size(dir / name, ec);
            return ec ? std::size_t(0) : std::size_t(n);
        };
        const std::size_t jsonMark = sizeOf("q.jsonl"), textMark = sizeOf("q.log");
        book->addParameter(u"first");
        auto pieces = std::make_shared<CPieces>(n, u"\n  Row[1]    A=\"1\" ");
        book->addStreamedParameter(pieces);
        book->message(u"modlib.errors", KIND_ERROR, 9);  // "%1 row(s) of the table failed: %2"
        book->transactionManager().closeTransaction(1);
        CMoObjects::flushLogs();
        EXPECT_EQ(pieces->reads, reads);
        const std::string json = testing_support::readFile(dir / "q.jsonl").substr(jsonMark);
        // The row as it appears in JSON, with the line break and the quotes escaped.
        std::string row = R"(\n  Row[1]    A=\"1\" )", rows;
        for (std::size_t i = 0; i < n; ++i) rows += row;
        EXPECT_NE(json.find(R"("params":["first",")" + rows + R"("])"), std::string::npos);
        EXPECT_NE(json.find(R"("text":"first row(s) of the table failed: )" + rows + "\""), std::string::npos);
        const std::string text = testing_support::readFile(dir / "q.log").substr(textMark);
        // The streamed text stands where %2 is in the catalog text, and its line breaks are kept
        // as real breaks in the text log.
        EXPECT_EQ(text.find(" MSG 103 CTest modlib.errors: first row(s) of the table failed: \n  Row[1]    A=\"1\" \n"), 24u);
        // n breaks from the rows, one ending the message line, and one ending the TXN line.
        EXPECT_EQ(std::size_t(std::count(text.begin(), text.end(), '\n')), n + 2);
        const iastring report = CMoObjects::lastErrorMessage();
        // The report takes only the start of the streamed text, so it stays short even for 120000
        // rows.
        EXPECT_LT(report.size(), 1100u);
        EXPECT_EQ(report.rfind(u"first row(s) of the table failed: \n  Row[1]", 0), 0u);
    }
}

TEST_F(LogBookTest, LinesKeepTheirOrderWhateverTheirSizeAndNumber) {
    // Lines are written by the log's own thread: more than it holds at once, one larger than
    // a whole batch, and a streamed message (written by the caller) among them must all reach
    // both files, in the order they were logged, each with its own names (far more names
    // than the thread keeps numbered).
    const iastring big(300000, u'b');
    // 40 function names cycling over 30000 lines is more names than the log thread keeps numbered.
    constexpr int kLines = 30000, kFunctions = 40;
    for (int i = 0; i < kLines; ++i) {
        if (i == 1000) book->log(big, 1);
        if (i == 20000) {
            book->addStreamedParameter(std::make_shared<CPieces>(2, u"[streamed]"));
            book->message(u"no.such.id", KIND_INFO, 2);
        }
        book->setFunctionName(u"step" + quillon::fromUtf8(std::to_string(i % kFunctions)));
        book->log(u"line " + quillon::fromUtf8(std::to_string(i)) + u" of a run with many lines", 3);
    }
    const auto json = jsonLines();
    // 30000 numbered lines, the large line, the streamed message and the final txn close.
    ASSERT_EQ(json.size(), std::size_t(kLines + 3));
    for (int i = 0, at = 0; at < int(json.size()); ++at) {
        // Only the numbered lines are checked in the JSON; the large line, the streamed message
        // and txn lines are skipped.
        if (json[at].find("\"text\":\"line ") == std::string::npos) continue;
        ASSERT_NE(json[at].find("\"text\":\"line " + std::to_string(i) + " of"), std::string::npos) << json[at];
        // Each line must carry the function name that was set just before it, however far behind
        // the log thread is running.
        ASSERT_NE(json[at].find("\"function\":\"step" + std::to_string(i % kFunctions) + "\""), std::string::npos) << json[at];
        ++i;
    }
    std::ifstream in(dir / "q.log");
    int next = 0, at = 0;
    for (std::string l; std::getline(in, l); ++at) {
        if (at == 1000) {
            // The run of b's from the first "bbb" to the end of the line is all 300000 characters.
            EXPECT_EQ(l.size() - l.find("bbb"), big.size()) << "the large line whole";
        } else if (at == 20001) {
            EXPECT_NE(l.find("no.such.id: [streamed][streamed]"), std::string::npos) << l;
        } else if (l.find(" TXN ") == std::string::npos) {
            ASSERT_NE(l.find(" line " + std::to_string(next++) + " of"), std::string::npos) << "line " << at << ": " << l;
        }
    }
    // Every numbered line was found, in order.
    EXPECT_EQ(next, kLines);
}

TEST_F(LogBookTest, ControlCharactersNeverStartALine) {
    struct {
        const char* name;
        std::function<void()> write;
        const char* shown;  // in the text log
    } cases[] = {
        {"parameter", [&] { book->setParameters({u"a\n2001-01-01 MSG\r\x1b"}); book->message(u"no.such.id", KIND_INFO, 1); },
         "no.such.id: a\\n2001-01-01 MSG\\r\\x1b\n"},
        {"log text", [&] { book->log(u"b\n2001-01-01 LOG\n  kept\x07", 2); }, "b\n  2001-01-01 LOG\n  kept\\x07\n"},
        // Long plain runs around the control characters, tabs and non-ASCII kept as they are.
        {"long lines", [&] { book->log(u"first line of many bytes\n\tsecond \u00e9 line\x7f of more bytes\nthird line\rend", 3); },
         "first line of many bytes\n\tsecond \xc3\xa9 line\\x7f of more bytes\n  third line\\rend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        jsonLines();
        const std::string text = testing_support::readFile(dir / "q.log");
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        // No line of the whole log may begin with the fake date that the inputs try to inject.
        EXPECT_EQ(text.find("\n2001"), std::string::npos) << text;
    }
}

TEST(LogSink, AFileThatCannotBeWrittenIsReported) {
    TempDir dir;
    CHostConfig c;
    c.kdbPath = dir / "k.sqlite";
    // /dev/full accepts the open but fails each write with "No space left on device".
    c.logPath = "/dev/full";
    CMoObjects::configure(c);
    // Nothing has been written yet, so no error is reported.
    EXPECT_EQ(CMoObjects::logWriteError(), "");
    CMoObjects::getLogBook().log(u"a line", 1);
    CMoObjects::flushLogs();
    // The error appears once the flush has tried to write.
    EXPECT_EQ(CMoObjects::logWriteError(), "log /dev/full: No space left on device");
    CMoObjects::shutdown();
    EXPECT_EQ(CMoObjects::logWriteError(), "log /dev/full: No space left on device") << "kept for the report";
}

// A catalog text's placeholders: %1-%9 the parameters (missing ones empty), %% a percent sign,
// \n a line break; anything else, a lone % or \ at the end too, stands as it is.
TEST(Catalog, PlaceholdersAndLineBreaks) {
    TempDir dir;
    // In these C++ literals "\\n" puts a backslash and n into the file for the catalog to turn
    // into a break, and "\\\n" ends t.breaks with a lone backslash.
    testing_support::writeFile(dir / "t.msg",
                               "t.two = a %1 b %2 c\n"
                               "t.adjacent = %1%2%1\n"
                               "t.percent = 100%% of %1%\n"
                               "t.literal = %0 %x \\t 50%\n"
                               "t.missing = [%3]\n"
                               "t.breaks = one\\ntwo\\n\\\n"
                               "t.plain = no placeholder\n");
    const auto dict = quillon::makeMessageDictionary(dir.path().string());
    const iastringlist params{u"X", u"\u00e9\u00e9"};
    const struct {
        const char16_t* id;
        const char16_t* text;
    } cases[] = {
        {u"t.two", u"a X b \u00e9\u00e9 c"},     {u"t.adjacent", u"X\u00e9\u00e9X"},
        {u"t.percent", u"100% of X%"},          {u"t.literal", u"%0 %x \\t 50%"},
        {u"t.missing", u"[]"},                  {u"t.breaks", u"one\ntwo\n\\"},
        {u"t.plain", u"no placeholder"},
    };
    // appendMessage takes string views rather than the list, so the views are built once for all
    // cases.
    const std::vector<std::u16string_view> views(params.begin(), params.end());
    for (const auto& c : cases) {
        EXPECT_EQ(dict->getMessage(c.id, params), c.text) << quillon::toUtf8(c.id);
        iastring appended = u">";  // the log's form appends to what it is given
        dict->appendMessage(appended, c.id, views);
        EXPECT_EQ(appended, u">" + iastring(c.text)) << quillon::toUtf8(c.id);
    }
    iastring unknown;
    // An unknown id is written as the id, then the parameters joined by ", ".
    dict->appendMessage(unknown, u"no.such.id", views);
    EXPECT_EQ(unknown, u"no.such.id: X, \u00e9\u00e9");
}

// Every message id the module uses has our own text in the catalog.
TEST(Catalog, CoversEveryMessageId) {
    CHostConfig c;
    TempDir dir;
    c.kdbPath = dir / "k.sqlite";
    CMoObjects::configure(c);
    auto& dict = CMoObjects::getSimpleMessageDictionary();
    // Each line of this file is an id the module uses; blank lines are skipped.
    std::ifstream ids(std::string(KESTRUM_SOURCE_DIR) + "/tests/runtime/catalog_ids.txt");
    int n = 0;
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        ++n;
        EXPECT_TRUE(dict.hasMessage(quillon::fromUtf8(id))) << id;
    }
    // Guards against a missing or empty id file, which would pass without checking anything.
    EXPECT_GT(n, 0);
    // Both parameters are filled in, so no unreplaced % placeholder is left in the text.
    EXPECT_EQ(dict.getMessage(u"modlib.noSuchModuleFunction", {u"callandwait", u"CIaOsExecutes"}).find(u"%"), iastring::npos);
    EXPECT_EQ(dict.getMessage(u"no.such.id", {u"a", u"b"}), u"no.such.id: a, b");
    CMoObjects::shutdown();
}

}  // namespace
