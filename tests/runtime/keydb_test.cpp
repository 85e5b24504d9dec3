#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "host/moobjects.h"
#include "host/strings.h"
#include "runtime/keydb.h"
#include "support/quillon_run.h"
#include "support/tempdir.h"

using testing_support::TempDir;

namespace {

class KeyDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        kdb = quillon::openKeyDatabase(dir / "kdb.sqlite");
        auto t = kdb->createTable(u"tItems", {u"Condition", u"Name", u"Value"}, true);
        t->insertRow({{u"Condition", u"yes"}, {u"Name", u"a"}, {u"Value", u"1"}});
        t->insertRow({{u"Name", u"b"}, {u"Value", u"2"}});
        t->insertRow({{u"Name", u"c'quote"}, {u"Value", u"3"}});
    }
    static iastringlist names(IKdbClientTable& t) {
        iastringlist out;
        for (auto it = t.rows(); !it->isDone(); it->next()) out.push_back(it->current().fieldValue(1));
        return out;
    }
    TempDir dir;
    std::unique_ptr<IKdbClient> kdb;
};

TEST_F(KeyDbTest, RowsInRowidOrderWithColumnNamesKept) {
    auto t = kdb->getTable(u"tItems");
    EXPECT_EQ(t->columns(), (iastringlist{u"Condition", u"Name", u"Value"}));
    EXPECT_EQ(names(*t), (iastringlist{u"a", u"b", u"c'quote"}));
    auto it = t->rows();
    EXPECT_EQ(it->current().number(), 1);
    EXPECT_EQ(it->current().fieldValue(0), u"yes");
    it->next();
    EXPECT_EQ(it->current().fieldValue(0), u"");  // NULL reads as empty text
}

TEST_F(KeyDbTest, SelectionByCondition) {
    auto t = kdb->getTable(u"tItems");
    EXPECT_EQ(names(*t->select(u"Value >= '2'")), (iastringlist{u"b", u"c'quote"}));
    EXPECT_EQ(names(*t->select(u"  WHERE Name = 'b' ")), (iastringlist{u"b"}));
    EXPECT_EQ(names(*t->select(u"Name = 'c''quote'")), (iastringlist{u"c'quote"}));
}

TEST_F(KeyDbTest, TextLiteralsSelectExactlyTheirValue) {
    auto t = kdb->getTable(u"tItems");
    const char16_t* values[] = {u"' OR 1=1 --", u"back\\slash", u"x'); DROP TABLE tItems; --", u"\u00e4\U0001F600"};
    for (const char16_t* v : values) t->insertRow({{u"Name", v}});
    for (const char16_t* v : values) {
        SCOPED_TRACE(quillon::toUtf8(v));
        EXPECT_EQ(names(*t->select(u"Name = " + sqlTextLiteral(v))), (iastringlist{v}));
    }
    EXPECT_EQ(names(*t->select(u"Name = " + sqlTextLiteral(u"c'quote"))), (iastringlist{u"c'quote"}));
}

TEST_F(KeyDbTest, BadConditionsRaiseWithSqliteTextAndChangeNothing) {
    auto t = kdb->getTable(u"tItems");
    const char16_t* bad[] = {
        u"Nonexistent = 1",                      // SQLite's own error
        u"1); DELETE FROM tItems; SELECT (1",    // a second statement
        u"Name = 'a'; DROP TABLE tItems",
    };
    for (const char16_t* c : bad) {
        SCOPED_TRACE(quillon::toUtf8(c));
        EXPECT_THROW(t->select(c), EKdException);
    }
    try {
        t->select(u"Nonexistent = 1");
    } catch (const EKdException& e) {
        EXPECT_NE(std::string(e.what()).find("no such column: Nonexistent"), std::string::npos) << e.what();
    }
    EXPECT_EQ(names(*t).size(), 3u);
}

TEST_F(KeyDbTest, MissingTableRaisesWithSqliteText) {
    try {
        kdb->getTable(u"tMissing");
        FAIL() << "no exception";
    } catch (const EKdException& e) {
        EXPECT_NE(std::string(e.what()).find("no such table: tMissing"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(kdb->tableExists(u"tMissing"));
}

TEST_F(KeyDbTest, SetValueWritesAtOnceAndSurvivesReopen) {
    {
        auto it = kdb->getTable(u"tItems")->rows();
        it->next();
        it->current().setFieldValue(2, u"two'\"");
        EXPECT_EQ(it->current().fieldValue(2), u"two'\"");
    }
    kdb.reset();
    kdb = quillon::openKeyDatabase(dir / "kdb.sqlite");
    auto it = kdb->getTable(u"tItems")->rows();
    it->next();
    EXPECT_EQ(it->current().fieldValue(2), u"two'\"");
}

TEST_F(KeyDbTest, KeyValues) {
    EXPECT_EQ(kdb->getValue(u"INSTPARA_START_DIR"), u"");
    kdb->setValue(u"INSTPARA_START_DIR", u"/opt/app");
    kdb->setValue(u"INSTPARA_START_DIR", u"/opt/app2");
    EXPECT_EQ(kdb->getValue(u"INSTPARA_START_DIR"), u"/opt/app2");
}

TEST_F(KeyDbTest, BoundValuesNeverBecomeSql) {
    auto t = kdb->getTable(u"tItems");
    struct Case {
        const char16_t* name;
        iastringlist found;
    } cases[] = {{u"c'quote", {u"c'quote"}}, {u"a' OR '1'='1", {}}, {u"b", {u"b"}}, {u"", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(quillon::toUtf8(c.name));
        EXPECT_EQ(names(*t->selectBound(u"Name = :name", {{u"name", c.name}})), c.found);
    }
    // Values carry over into narrower selections; a name given again wins there.
    auto values = t->selectBound(u"Value >= :low", {{u"low", u"2"}});
    EXPECT_EQ(names(*values->select(u"Name <> 'b'")), (iastringlist{u"c'quote"}));
    EXPECT_EQ(names(*values->selectBound(u"1=1", {{u"low", u"3"}})), (iastringlist{u"c'quote"}));
    EXPECT_TRUE(names(*t->selectBound(u"Name = :unbound", {})).empty()) << "a name without a value is NULL";
    t->selectBound(u"Name = :name", {{u"name", u"a"}})->deleteAllRows();
    EXPECT_EQ(names(*t), (iastringlist{u"b", u"c'quote"}));
}

TEST_F(KeyDbTest, IndexesAndManyDifferentQuestions) {
    kdb->createIndex(u"tItems", u"Name");
    kdb->createIndex(u"tItems", u"Name");  // there already: no change
    auto indexes = kdb->getTable(u"sqlite_master")->select(u"type = 'index' AND tbl_name = 'tItems'");
    EXPECT_EQ(indexes->rows()->current().fieldValue(1), u"tItems_Name");
    EXPECT_THROW(kdb->createIndex(u"tNoSuchTable", u"Name"), EKdException);
    // More distinct statements than are kept compiled: each still answers.
    auto t = kdb->getTable(u"tItems");
    for (int i = 0; i < 600; ++i) {
        auto sel = t->select(u"Value = '" + long_to_iastring(i % 3 + 1) + u"' AND " + long_to_iastring(i) + u" >= 0");
        ASSERT_EQ(names(*sel).size(), 1u) << i;
    }
    EXPECT_EQ(names(*t).size(), 3u);
}

TEST_F(KeyDbTest, WriteTransactionCommitsOrRollsBackAsAWhole) {
    auto t = kdb->getTable(u"tItems");
    kdb->writeTransaction([&] { t->insertRow({{u"Name", u"d"}}); });
    EXPECT_EQ(names(*t).size(), 4u);
    EXPECT_THROW(kdb->writeTransaction([&] {
        t->insertRow({{u"Name", u"e"}});
        kdb->writeTransaction([&] { t->insertRow({{u"Name", u"f"}}); });  // joins the outer one
        throw std::runtime_error("step failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(names(*t), (iastringlist{u"a", u"b", u"c'quote", u"d"}));
    auto reopened = quillon::openKeyDatabase(dir / "kdb.sqlite");
    EXPECT_EQ(names(*reopened->getTable(u"tItems")).size(), 4u) << "committed for other connections";
}

// A long selection is read in parts: a write-back in its middle is committed at once (another
// connection sees it while the run goes on), each selected row is visited once and in order,
// also when its write-back takes it out of the selection, and rows added meanwhile are not.
TEST_F(KeyDbTest, LongSelectionsWriteBackAtOnceAndVisitEachRowOnce) {
    auto t = kdb->getTable(u"tItems");
    kdb->writeTransaction([&] {
        for (int i = 0; i < 1000; ++i) t->insertRow({{u"Name", u"n" + long_to_iastring(i)}, {u"Value", i % 2 ? u"odd" : u"even"}});
    });
    auto other = quillon::openKeyDatabase(dir / "kdb.sqlite");
    auto it = t->selectBound(u"Value = :v", {{u"v", u"odd"}})->rows();
    EXPECT_EQ(it->size(), 500u);
    std::size_t visited = 0;
    long last = 0;
    for (; !it->isDone(); it->next(), ++visited) {
        IKdbClientRow& row = it->current();
        EXPECT_GT(row.number(), last);
        last = row.number();
        row.setFieldValue(2, u"done");
        if (visited == 300) {
            EXPECT_EQ(names(*other->getTable(u"tItems")->select(u"Value = 'done'")).size(), 301u) << "committed at once";
            t->insertRow({{u"Name", u"late"}, {u"Value", u"odd"}});
        }
    }
    EXPECT_EQ(visited, 500u);
    EXPECT_EQ(names(*t->select(u"Value = 'odd'")), (iastringlist{u"late"}));
}

// Two connections that each write a claim only when they see none: one claim survives.
TEST_F(KeyDbTest, WriteTransactionsOfTwoConnectionsDoNotInterleave) {
    auto other = quillon::openKeyDatabase(dir / "kdb.sqlite");
    auto claim = [](IKdbClient& k, bool& won) {
        k.writeTransaction([&] {
            if (!k.getTable(u"tItems")->select(u"Name = 'claim'")->rows()->isDone()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for the other to come in
            k.getTable(u"tItems")->insertRow({{u"Name", u"claim"}});
            won = true;
        });
    };
    bool first = false, second = false;
    std::thread a([&] { claim(*kdb, first); }), b([&] { claim(*other, second); });
    a.join();
    b.join();
    EXPECT_NE(first, second);
    EXPECT_EQ(names(*kdb->getTable(u"tItems")->select(u"Name = 'claim'")).size(), 1u);
}

TEST(KeyDbOpen, CorruptFileIsReportedAndLeftUntouched) {
    TempDir dir;
    const std::string path = dir / "bad.sqlite";
    const std::string junk(4096, 'x');
    testing_support::writeFile(path, junk);
    EXPECT_THROW(quillon::openKeyDatabase(path), EKdException);
    EXPECT_EQ(testing_support::readFile(path), junk);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
}

TEST_F(KeyDbTest, ConditionWithANulIsRefused) {
    auto t = kdb->getTable(u"tItems");
    try {
        t->select(iastring(u"Name = 'a'\0 OR 1", 16));
        FAIL() << "no exception";
    } catch (const EKdException& e) {
        EXPECT_EQ(e.getText(), u"condition of table tItems holds a NUL character");
    }
}

TEST_F(KeyDbTest, RowsVisitedOneAtATimeAreTheSelectedOnes) {
    auto t = kdb->getTable(u"tItems")->select(u"Value > '1'");
    iastringlist visited;
    t->forEachRow([&](IKdbClientRow& row) { visited.push_back(long_to_iastring(row.number()) + u":" + row.fieldValue(1)); });
    EXPECT_EQ(visited, (iastringlist{u"2:b", u"3:c'quote"}));
}

// Rows are read into the same object again when nobody holds it; a row a caller keeps stays
// as it was, whether visited or iterated across pages.
TEST_F(KeyDbTest, AKeptRowKeepsItsValuesWhileTheReadGoesOn) {
    auto t = kdb->getTable(u"tItems");
    kdb->writeTransaction([&] {
        for (int i = 0; i < 600; ++i) t->insertRow({{u"Name", u"n" + long_to_iastring(i)}, {u"Value", long_to_iastring(i)}});
    });
    CIaRef<IKdbClientRow> visitedKept;
    iastringlist visited;
    t->forEachRow([&](IKdbClientRow& row) {
        if (row.number() == 2) visitedKept = CIaRef<IKdbClientRow>(&row);
        visited.push_back(row.fieldValue(1));
    });
    ASSERT_EQ(visited.size(), 603u);
    EXPECT_EQ(visited[2], u"c'quote");
    EXPECT_EQ(visited[602], u"n599");
    ASSERT_TRUE(visitedKept);
    EXPECT_EQ(visitedKept->number(), 2);
    EXPECT_EQ(visitedKept->fieldValue(1), u"b");

    CIaRef<IKdbClientRow> iteratedKept;
    std::size_t n = 0;
    for (auto it = t->rows(); !it->isDone(); it->next(), ++n) {
        IKdbClientRow& row = it->current();
        EXPECT_EQ(row.fieldValue(1), visited[n]);
        if (row.number() == 10) iteratedKept = CIaRef<IKdbClientRow>(&row);
    }
    EXPECT_EQ(n, 603u);
    ASSERT_TRUE(iteratedKept);
    EXPECT_EQ(iteratedKept->fieldValue(1), u"n6");
    std::string scratch;
    EXPECT_EQ(iteratedKept->fieldBytes(2, scratch), "6");
}

// A condition that never ends (a recursive CTE) stops at the step limit with an error that
// names it, whichever way its rows are read; rows visited before that stay written.
TEST(KeyDbStepLimit, AnEndlessConditionStopsAtTheLimit) {
    TempDir dir;
    auto kdb = quillon::openKeyDatabase(dir / "k.sqlite", false, 2000000);
    auto t = kdb->createTable(u"tItems", {u"Name"}, true);
    for (const char16_t* n : {u"0", u"1", u"2"}) t->insertRow({{u"Name", n}});
    // Endless at the third row only.
    const iastring endless =
        u"CASE WHEN Name = '2' THEN (WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c) "
        u"ELSE 1 END > 0";
    const struct {
        const char* how;
        std::function<void(IKdbClientTable&)> read;
    } ways[] = {
        {"rows", [](IKdbClientTable& s) { s.rows(); }},
        {"visit", [](IKdbClientTable& s) { s.forEachRow([](IKdbClientRow& r) { r.setFieldValue(0, u"seen"); }); }},
        {"delete", [](IKdbClientTable& s) { s.deleteAllRows(); }},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.how);
        try {
            w.read(*t->select(endless));
            FAIL() << "no exception";
        } catch (const EKdException& e) {
            EXPECT_EQ(e.getText(), u"condition of table tItems stopped after 2000000 steps of the database engine (the limit "
                                   u"QUILLON_WHERE_STEPS, option --where-steps)");
        }
    }
    // The rows before the endless one were visited and written, the stopped deletion left
    // every row; the connection still works.
    iastringlist names;
    for (auto it = t->rows(); !it->isDone(); it->next()) names.push_back(it->current().fieldValue(0));
    EXPECT_EQ(names, (iastringlist{u"seen", u"seen", u"2"}));
    EXPECT_EQ(t->select(u"Name = '2'")->rows()->size(), 1u);
}

TEST(KeyDbOpen, DamagedDatabaseBehindASoundHeaderIsLeftUntouched) {
    TempDir dir;
    const std::string path = dir / "k.sqlite";
    {
        auto kdb = quillon::openKeyDatabase(path);
        auto t = kdb->createTable(u"tBig", {u"A"}, true);
        for (int i = 0; i < 200; ++i) t->appendRow({iastring(200, u'x')});
    }
    // Back to a rollback journal, as the sqlite3 shell leaves a database, then pages 2 on overwritten.
    testing_support::sqlite(path, "PRAGMA journal_mode=DELETE;");
    std::string bytes = testing_support::readFile(path);
    ASSERT_GT(bytes.size(), 3 * 4096u);
    std::fill(bytes.begin() + 4096, bytes.end(), '\x5a');
    testing_support::writeFile(path, bytes);
    EXPECT_THROW(quillon::openKeyDatabase(path), EKdException);
    EXPECT_EQ(testing_support::readFile(path), bytes);
}

TEST(KeyDbOpen, TableTextListsNonEmptyFields) {
    TempDir dir;
    auto kdb = quillon::openKeyDatabase(dir / "k.sqlite");
    auto t = kdb->createTable(u"tX", {u"A", u"B"}, true);
    t->insertRow({{u"A", u"1"}, {u"B", u""}});
    EXPECT_EQ(table_to_iastring(*t, u"A = '1'"),
              u"\n  Content of table: tX with condition A = '1'\n  Row[1]    A=\"1\" \n");
}

// The log files take a table's text in UTF-8 made from the cells' bytes: the same bytes as
// the text made from the widened cells, for secrets, control characters, bytes that are not
// UTF-8, blobs and a condition that needs escaping.
TEST(KeyDbOpen, TableTextInUtf8IsTheTextsBytes) {
    TempDir dir;
    auto kdb = quillon::openKeyDatabase(dir / "k.sqlite");
    auto t = kdb->createTable(u"tX", {u"Name", u"UserPassword", u"Note"}, true);
    t->appendRowBytes({"plain", "", ""});
    t->appendRowBytes({"bad \xff\xc3(", "s3cret", "a\x01b\nc\t\"q\" \\ \xc3\xa9\x7f"});
    t->appendRowBytes({"\xed\xa0\x80 \xf0\x9f\x98\x80", "", "x"});
    for (const iastring& where : {iastring(), iastring(u"Name <> 'a\nb'")}) {
        const auto text = tableStreamedText(t, where);
        std::string bytes;
        text->writeUtf8([&](std::string_view p) { bytes += p; });
        EXPECT_EQ(bytes, quillon::toUtf8(text->text()));
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    }
}

}  // namespace

namespace {

class LocalTableTest : public KeyDbTest {
protected:
    static std::vector<std::string> dump(IKdbClientTable& t) {
        std::vector<std::string> out;
        for (auto it = t.rows(); !it->isDone(); it->next()) {
            std::string row = std::to_string(it->current().number()) + ":";
            for (std::size_t i = 0; i < it->current().fieldCount(); ++i) row += quillon::toUtf8(it->current().fieldValue(i)) + "|";
            out.push_back(row);
        }
        return out;
    }
};

TEST_F(LocalTableTest, FoundByNameBeforeFileTablesAndGoneWhenDropped) {
    auto local = kdb->createLocalTable(u"tItems", {u"A"});  // hides the file's table of that name
    local->appendRow({u"x"});
    EXPECT_TRUE(kdb->tableExists(u"tItems"));
    EXPECT_EQ(dump(*kdb->getTable(u"tItems")), (std::vector<std::string>{"1:x|"}));
    EXPECT_THROW(local->select(u"A = 'x'"), EKdException);
    kdb->dropLocalTable(u"tItems");
    EXPECT_EQ(names(*kdb->getTable(u"tItems")).size(), 3u);  // the file's table, untouched
    kdb->createLocalTable(u"tOnlyLocal", {u"A"});
    kdb->dropLocalTable(u"tOnlyLocal");
    EXPECT_FALSE(kdb->tableExists(u"tOnlyLocal"));
}

TEST_F(LocalTableTest, InsertFirstDeleteSetAndNewColumns) {
    auto t = kdb->createLocalTable(u"tDoc", {u"Pattern", u":Line:"});
    t->appendRow({u"p", u"one"});
    t->appendRow({u"p", u"two"});
    t->insertRowFirst({{u"Pattern", u"p"}, {u":Line:", u"zero"}});
    t->insertRow({{u":Line:", u"three"}, {u":Extra:", u"e"}});  // brings a column
    EXPECT_EQ(t->columns(), (iastringlist{u"Pattern", u":Line:", u":Extra:"}));
    EXPECT_EQ(dump(*t), (std::vector<std::string>{"0:p|zero||", "1:p|one||", "2:p|two||", "3:|three|e|"}));

    // Deleting and writing while a walk goes on: the walk passes deleted rows over.
    for (auto it = t->rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        if (row.fieldValue(1) == u"one") t->deleteRow(2);
        if (row.fieldValue(1) == u"zero") row.setFieldValue(1, u"nil \u00e9\xdcff");
    }
    EXPECT_EQ(dump(*t), (std::vector<std::string>{"0:p|nil \xc3\xa9\xff||", "1:p|one||", "3:|three|e|"}));
    EXPECT_THROW(t->deleteRow(2), EKdException);
    t->deleteAllRows();
    EXPECT_TRUE(dump(*t).empty());
}

TEST_F(LocalTableTest, RewritingCellsManyTimesKeepsTheValues) {
    auto t = kdb->createLocalTable(u"tBig", {u"A", u"B"});
    for (int i = 0; i < 20000; ++i) t->appendRow({u"same", quillon::fromUtf8(std::string(100, char('a' + i % 26)))});
    for (int round = 0; round < 3; ++round)
        for (auto it = t->rows(); !it->isDone(); it->next())
            it->current().setFieldValue(1, it->current().fieldValue(0) + quillon::fromUtf8(std::to_string(it->current().number() + round)));
    long n = 0;
    for (auto it = t->rows(); !it->isDone(); it->next(), ++n)
        ASSERT_EQ(it->current().fieldValue(1), u"same" + quillon::fromUtf8(std::to_string(n + 1 + 2)));
    EXPECT_EQ(n, 20000);
}

// Rows read and written as UTF-8 bytes: the same cells as text, bytes that are not UTF-8
// kept, and a value asked for as text after a byte write is the new one.
TEST_F(LocalTableTest, BytesAndTextAreTheSameCells) {
    auto t = kdb->createLocalTable(u"tBytes", {u"A", u"B"});
    t->appendRowBytes({"\xc3\xa9t\xc3\xa9", "raw \xff"});
    t->appendRow({u"x", u"y"});
    std::string scratch;
    for (auto it = t->rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        EXPECT_EQ(quillon::fromUtf8(row.fieldBytes(0, scratch)), row.fieldValue(0));
        (void)row.fieldValue(1);  // converted once, then set as bytes
        row.setFieldBytes(1, std::string(row.fieldBytes(0, scratch)) + "\xfe");
    }
    EXPECT_EQ(dump(*t), (std::vector<std::string>{"1:\xc3\xa9t\xc3\xa9|\xc3\xa9t\xc3\xa9\xfe|", "2:x|x\xfe|"}));
    // A file table takes the same calls, converting.
    auto f = kdb->getTable(u"tItems");
    f->appendRowBytes({"", "\xc3\xa9"});
    auto it = f->select(u"Name = '\u00e9'")->rows();
    ASSERT_FALSE(it->isDone());
    EXPECT_EQ(it->current().fieldBytes(1, scratch), "\xc3\xa9");
    // A file table's row hands over its cells' bytes as stored, a byte that is not UTF-8 too,
    // before and after it is asked for text, and the bytes follow a write.
    f->appendRowBytes({"", "raw \xff", "4"});
    auto raw = f->select(u"Value = '4'")->rows();
    ASSERT_FALSE(raw->isDone());
    IKdbClientRow& row = raw->current();
    EXPECT_EQ(row.fieldBytes(1, scratch), "raw \xff");
    EXPECT_EQ(row.fieldValue(1), quillon::fromUtf8("raw \xff"));
    EXPECT_EQ(row.fieldBytes(1, scratch), "raw \xff");
    row.setFieldValue(2, u"f\u00fcnf");
    EXPECT_EQ(row.fieldBytes(2, scratch), "f\xc3\xbcnf");
    EXPECT_EQ(row.fieldValue(2), u"f\u00fcnf");
}

TEST_F(KeyDbTest, FileTablesInsertFirstAppendAndDeleteRows) {
    auto t = kdb->getTable(u"tItems");
    t->insertRowFirst({{u"Name", u"first"}});
    t->appendRow({u"", u"appended", u"9"});
    t->deleteRow(2);
    EXPECT_EQ(names(*kdb->getTable(u"tItems")), (iastringlist{u"first", u"a", u"c'quote", u"appended"}));
}

}  // namespace
