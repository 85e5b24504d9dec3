#include "runtime/keydb.h"

#include <cstdio>

#include <sqlite3.h>

#include <limits>
#include <map>
#include <vector>

#include "host/strings.h"
#include "runtime/localtable.h"

namespace quillon {
namespace {

[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw EKdException(fromUtf8(what + ": " + sqlite3_errmsg(db)));
}

std::string quoteIdent(const iastring& name) {
    std::string out = "\"";
    for (char c : toUtf8(name)) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt() = default;
    Stmt(sqlite3* db, const std::string& sql, const std::string& what, const char** tail = nullptr) {
        if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &s, tail) != SQLITE_OK) fail(db, what);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt(Stmt&& o) noexcept : s(std::exchange(o.s, nullptr)) {}
    ~Stmt() { sqlite3_finalize(s); }
};

void exec(sqlite3* db, const std::string& sql, const std::string& what) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string text = what + ": " + (err ? err : "unknown error");
        sqlite3_free(err);
        throw EKdException(fromUtf8(text));
    }
}

// All of the cell's bytes, a NUL among them too, and as they are: a name is never cut
// short or repaired into another name (text and blobs alike).
std::string_view columnBytes(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    if (!t) return {};
    return std::string_view(reinterpret_cast<const char*>(t), std::size_t(sqlite3_column_bytes(s, i)));
}

iastring columnText(sqlite3_stmt* s, int i) { return fromUtf8(columnBytes(s, i)); }

void bindText(sqlite3_stmt* s, int i, const iastring& value) {
    const std::string v = toUtf8(value);
    sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
}

// Values bound to the named parameters (":name") the statement has.
void bindNamed(sqlite3_stmt* s, const args_t& values) {
    for (const auto& [name, value] : values)
        if (int i = sqlite3_bind_parameter_index(s, (":" + toUtf8(name)).c_str()); i > 0) bindText(s, i, value);
}

// The connection and the statements it keeps compiled, by their text: reading a table
// again, inserting or writing back another row costs no new compilation. A statement
// handed out is used up (bound, stepped) before the next one is asked for.
class Connection {
public:
    Connection(sqlite3* db, unsigned long long whereStepLimit) : m_db(db), m_whereStepLimit(whereStepLimit) {}
    ~Connection() {
        m_prepared.clear();
        sqlite3_close_v2(m_db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    sqlite3* db() const { return m_db; }
    unsigned long long whereStepLimit() const { return m_whereStepLimit; }

    // Reset and unbound. `tail`, when given, receives what follows the first statement of a
    // text compiled now; null for a statement compiled before.
    sqlite3_stmt* statement(const std::string& sql, const std::string& what, const char** tail = nullptr) {
        if (tail) *tail = nullptr;
        if (auto it = m_prepared.find(sql); it != m_prepared.end()) {
            sqlite3_reset(it->second.s);
            sqlite3_clear_bindings(it->second.s);
            return it->second.s;
        }
        Stmt s(m_db, sql, what, tail);
        if (m_prepared.size() >= kKept) m_prepared.clear();
        return m_prepared.emplace(sql, std::move(s)).first->second.s;
    }
    // Steps a statement that returns no rows.
    void run(const std::string& sql, const std::string& what) {
        sqlite3_stmt* s = statement(sql, what);
        if (sqlite3_step(s) != SQLITE_DONE) fail(m_db, what);
    }

private:
    static constexpr std::size_t kKept = 256;
    sqlite3* m_db;
    unsigned long long m_whereStepLimit;
    std::map<std::string, Stmt> m_prepared;
};

using Db = std::shared_ptr<Connection>;

// Counts the virtual machine's steps of a selection while it is stepped, and stops it past
// the connection's limit. Installed only around the selection's own steps: what a visit of
// its rows writes is not counted.
class CStepLimit {
public:
    CStepLimit(sqlite3* db, unsigned long long limit, const iastring& table) : m_db(db), m_limit(limit), m_table(table) {}
    // Steps S; SQLITE_INTERRUPT when the limit was reached.
    int step(sqlite3_stmt* s) {
        if (!m_limit) return sqlite3_step(s);
        sqlite3_progress_handler(m_db, kPerCall, &CStepLimit::count, this);
        const int rc = sqlite3_step(s);
        sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
        return rc;
    }
    // The error for a selection that ended with RC.
    bool reached(int rc) const { return rc == SQLITE_INTERRUPT && m_limit && m_steps >= m_limit; }
    [[noreturn]] void fail(int rc, const std::string& what) const {
        if (reached(rc))
            throw EKdException(u"condition of table " + m_table + u" stopped after " + fromUtf8(std::to_string(m_limit)) +
                               u" steps of the database engine (the limit QUILLON_WHERE_STEPS, option --where-steps)");
        quillon::fail(m_db, what);
    }

private:
    static constexpr int kPerCall = 1000;
    static int count(void* self) {
        auto* me = static_cast<CStepLimit*>(self);
        me->m_steps += kPerCall;
        return me->m_steps >= me->m_limit ? 1 : 0;
    }
    sqlite3* m_db;
    unsigned long long m_limit, m_steps = 0;
    const iastring& m_table;
};

// What all rows of one table share: the connection, the column names and the texts of a
// write-back, made once per column rather than once per row.
struct TableShared {
    Db db;
    iastring name;
    iastringlist columns;
    std::vector<std::string> updates;
    std::string updateWhat;
    const std::string& update(std::size_t i) {
        if (updates.size() != columns.size()) updates.assign(columns.size(), std::string());
        if (updateWhat.empty()) updateWhat = "update of " + toUtf8(name);
        std::string& sql = updates.at(i);
        if (sql.empty()) sql = "UPDATE " + quoteIdent(name) + " SET " + quoteIdent(columns.at(i)) + " = ?1 WHERE rowid = ?2";
        return sql;
    }
};

// A row keeps its cells' bytes and widens them to text when it is first asked for text: a
// summary writes the bytes as they are.
class CRow final : public CIaCounted<IKdbClientRow> {
public:
    explicit CRow(std::shared_ptr<TableShared> t) : m_t(std::move(t)) {}
    // The row a statement of "SELECT rowid, * ..." stands on, read into `slot`: in place when
    // nobody else holds the row there (a table read row by row then allocates nothing per row).
    static void readInto(CIaRef<CRow>& slot, const std::shared_ptr<TableShared>& t, sqlite3_stmt* s) {
        if (!slot || slot->refCount() != 1) slot = new CRow(t);
        CRow& r = *slot;
        const std::size_t n = std::size_t(sqlite3_column_count(s) - 1);
        r.m_bytes.resize(n);
        for (std::size_t i = 0; i < n; ++i) r.m_bytes[i].assign(columnBytes(s, int(i + 1)));
        r.m_rowid = long(sqlite3_column_int64(s, 0));
        r.m_widened = false;
    }
    long number() const override { return m_rowid; }
    std::size_t fieldCount() const override { return m_bytes.size(); }
    const iastring& fieldName(std::size_t i) const override { return m_t->columns.at(i); }
    const iastring& fieldValue(std::size_t i) const override { return widened().at(i); }
    std::string_view fieldBytes(std::size_t i, std::string&) const override { return m_bytes.at(i); }
    void setFieldValue(std::size_t i, const iastring& value) override {
        const std::string& sql = m_t->update(i);
        const std::string& what = m_t->updateWhat;
        sqlite3_stmt* s = m_t->db->statement(sql, what);
        bindText(s, 1, value);
        sqlite3_bind_int64(s, 2, m_rowid);
        if (sqlite3_step(s) != SQLITE_DONE) {
            const std::string text = what + " row " + std::to_string(m_rowid) + ", column " + toUtf8(m_t->columns.at(i)) +
                                     ": " + sqlite3_errmsg(m_t->db->db());
            sqlite3_reset(s);  // a failed statement must not keep its lock
            throw EKdException(fromUtf8(text));
        }
        widened().at(i) = value;
        m_bytes.at(i) = toUtf8(value);
    }

private:
    iastringlist& widened() const {
        if (!m_widened) {
            // Into the texts of the row this slot held before: a page of rows is read into
            // the same slots again and again.
            m_values.resize(m_bytes.size());
            for (std::size_t i = 0; i < m_bytes.size(); ++i) assignFromUtf8(m_values[i], m_bytes[i]);
            m_widened = true;
        }
        return m_values;
    }

    std::shared_ptr<TableShared> m_t;
    long m_rowid = 0;
    std::vector<std::string> m_bytes;
    mutable iastringlist m_values;  // made when text is first asked for
    mutable bool m_widened = false;
};

// Rows are read a page at a time, by rowid, and the statement is reset between pages: a
// pending read would hold its transaction open, and a row's write-back must commit at once
// (a kill keeps the rows done). Memory stays flat in the size of the table. The rows are
// those up to the last one selected when the iterator was made; rows added later are not
// visited. A view has no rowids: its rows are read at once.
class CRowIterator final : public CIaCounted<IKdbRowIterator> {
public:
    CRowIterator(std::shared_ptr<TableShared> t, std::string pageSql, args_t values, CStepLimit limit)
        : m_t(std::move(t)), m_pageSql(std::move(pageSql)), m_values(std::move(values)), m_limit(limit) {}

    // Counts the rows and reads the first page; throws EKdException with SQLite's text.
    void start(const std::string& countSql, const std::string& wholeSql) {
        sqlite3_stmt* s = m_t->db->statement(countSql, what());
        bindNamed(s, m_values);
        if (int rc = m_limit.step(s); rc != SQLITE_ROW) failReset(s, rc);
        m_size = std::size_t(sqlite3_column_int64(s, 0));
        const bool view = m_size > 0 && sqlite3_column_type(s, 1) == SQLITE_NULL;
        m_last = sqlite3_column_int64(s, 1);
        sqlite3_reset(s);
        if (view) {
            read(wholeSql, false);
            m_end = true;
        } else if (m_size > 0) {
            fetch();
        } else {
            m_end = true;
        }
    }
    bool isDone() const override { return m_pos >= m_page.size(); }
    IKdbClientRow& current() override { return *m_page.at(m_pos); }
    void next() override {
        if (++m_pos < m_page.size() || m_end) return;
        fetch();
    }
    std::size_t size() const override { return m_size; }

private:
    static constexpr int kPage = 256;
    std::string what() const { return "reading table " + toUtf8(m_t->name); }
    [[noreturn]] void failReset(sqlite3_stmt* s, int rc) {
        if (m_limit.reached(rc)) {
            sqlite3_reset(s);
            m_limit.fail(rc, what());
        }
        const std::string text = what() + ": " + sqlite3_errmsg(m_t->db->db());
        sqlite3_reset(s);
        throw EKdException(fromUtf8(text));
    }
    void fetch() {
        read(m_pageSql, true);
        if (m_page.size() < std::size_t(kPage)) m_end = true;
        if (!m_page.empty()) m_after = m_page.back()->number();
    }
    void read(const std::string& sql, bool paged) {
        m_pos = 0;
        sqlite3_stmt* s = m_t->db->statement(sql, what());
        if (paged) {
            sqlite3_bind_int64(s, 1, m_after);
            sqlite3_bind_int64(s, 2, m_last);
        }
        bindNamed(s, m_values);
        // The last page's rows are read into again where nobody else holds them.
        std::size_t n = 0;
        int rc;
        while ((rc = m_limit.step(s)) == SQLITE_ROW) {
            if (n == m_page.size()) m_page.emplace_back();
            CRow::readInto(m_page[n++], m_t, s);
        }
        m_page.resize(n);
        if (rc != SQLITE_DONE) {
            m_page.clear();
            failReset(s, rc);
        }
        sqlite3_reset(s);
    }

    std::shared_ptr<TableShared> m_t;
    std::string m_pageSql;
    args_t m_values;
    CStepLimit m_limit;  // over all parts of the selection
    std::vector<CIaRef<CRow>> m_page;
    std::size_t m_pos = 0, m_size = 0;
    sqlite3_int64 m_after = std::numeric_limits<sqlite3_int64>::min(), m_last = 0;
    bool m_end = false;
};

class CTable final : public CIaCounted<IKdbClientTable> {
public:
    CTable(std::shared_ptr<TableShared> t, iastring condition, args_t values)
        : m_t(std::move(t)), m_condition(std::move(condition)), m_values(std::move(values)) {
        m_sql = "SELECT rowid, * FROM " + quoteIdent(m_t->name);
        if (!m_condition.empty()) m_sql += " WHERE (" + toUtf8(m_condition) + "\n)";
        const char* tail = nullptr;
        sqlite3_stmt* s = m_t->db->statement(m_sql, "table " + toUtf8(m_t->name), &tail);
        // One read-only statement: a condition can select, never change or run anything else.
        for (; tail && *tail; ++tail)
            if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
                throw EKdException(u"condition of table " + m_t->name + u" is more than one expression");
        if (!sqlite3_stmt_readonly(s))
            throw EKdException(u"condition of table " + m_t->name + u" would change the key database");
        if (m_t->columns.empty())
            for (int i = 1; i < sqlite3_column_count(s); ++i) m_t->columns.push_back(fromUtf8(sqlite3_column_name(s, i)));
    }
    const iastring& name() const override { return m_t->name; }
    const iastring& condition() const override { return m_condition; }
    iastringlist columns() const override { return m_t->columns; }

    CIaRef<IKdbClientTable> select(const iastring& condition) override { return selectBound(condition, {}); }

    CIaRef<IKdbClientTable> selectBound(const iastring& condition, const args_t& values) override {
        // SQLite would end the statement at a NUL and run what stands before it.
        if (condition.find(u'\0') != iastring::npos)
            throw EKdException(u"condition of table " + m_t->name + u" holds a NUL character");
        iastring c = stringTrim(condition);
        if (c.size() >= 5 && stringEqualsNoCase(c.substr(0, 5), u"WHERE") && (c.size() == 5 || c[5] == u' ' || c[5] == u'\t' || c[5] == u'\n'))
            c = stringTrim(c.substr(5));
        if (!m_condition.empty() && !c.empty()) c = u"(" + m_condition + u") AND (" + c + u")";
        else if (c.empty()) c = m_condition;
        args_t all = values;
        all.insert(m_values.begin(), m_values.end());  // a name given now wins
        return CIaRef<IKdbClientTable>(new CTable(m_t, c, std::move(all)));
    }

    CIaRef<IKdbRowIterator> rows() override {
        // The rowid bounds come first, so the condition's own parameters keep their names.
        const std::string from = " FROM " + quoteIdent(m_t->name);
        const std::string where = m_condition.empty() ? std::string() : " AND (" + toUtf8(m_condition) + "\n)";
        CIaRef<CRowIterator> it(new CRowIterator(
            m_t, "SELECT rowid, *" + from + " WHERE rowid > ?1 AND rowid <= ?2" + where + " ORDER BY rowid LIMIT 256", m_values,
            stepLimit()));
        it->start("SELECT count(*), max(rowid)" + from + (m_condition.empty() ? "" : " WHERE (" + toUtf8(m_condition) + "\n)"),
                  m_sql);
        return it;
    }

    void forEachRow(const std::function<void(IKdbClientRow&)>& visit) override {
        // A statement of its own: the cached one may be stepped by whoever the visit calls.
        Stmt s(m_t->db->db(), m_sql, "table " + toUtf8(m_t->name));
        bindNamed(s.s, m_values);
        CStepLimit limit = stepLimit();
        int rc;
        CIaRef<CRow> row;
        while ((rc = limit.step(s.s)) == SQLITE_ROW) {
            CRow::readInto(row, m_t, s.s);
            visit(*row);
        }
        if (rc != SQLITE_DONE) limit.fail(rc, "reading table " + toUtf8(m_t->name));
    }

    void insertRow(const args_t& values) override { insert(values, false); }
    void insertRowFirst(const args_t& values) override { insert(values, true); }
    void appendRow(const iastringlist& values) override {
        args_t map;
        for (std::size_t i = 0; i < values.size() && i < m_t->columns.size(); ++i) map[m_t->columns[i]] = values[i];
        insert(map, false);
    }
    void deleteRow(long number) override {
        const std::string what = "delete from " + toUtf8(m_t->name);
        sqlite3_stmt* s = m_t->db->statement("DELETE FROM " + quoteIdent(m_t->name) + " WHERE rowid = ?1", what);
        sqlite3_bind_int64(s, 1, number);
        if (sqlite3_step(s) != SQLITE_DONE) fail(m_t->db->db(), what);
    }

    void deleteAllRows() override {
        std::string sql = "DELETE FROM " + quoteIdent(m_t->name);
        if (!m_condition.empty()) sql += " WHERE (" + toUtf8(m_condition) + "\n)";
        const std::string what = "delete from " + toUtf8(m_t->name);
        sqlite3_stmt* s = m_t->db->statement(sql, what);
        bindNamed(s, m_values);
        CStepLimit limit = stepLimit();
        if (int rc = limit.step(s); rc != SQLITE_DONE) limit.fail(rc, what);
    }

private:
    // Only a condition can make a selection run long.
    CStepLimit stepLimit() const {
        return CStepLimit(m_t->db->db(), m_condition.empty() ? 0 : m_t->db->whereStepLimit(), m_t->name);
    }

    // `first`: a rowid below every other, so the row is visited first.
    void insert(const args_t& values, bool first) {
        std::string cols = first ? "rowid" : "",
                    marks = first ? "(SELECT IFNULL(MIN(rowid), 1) - 1 FROM " + quoteIdent(m_t->name) + ")" : "";
        for (const auto& [k, v] : values) {
            if (!cols.empty()) {
                cols += ", ";
                marks += ", ";
            }
            cols += quoteIdent(k);
            marks += "?";
        }
        const std::string what = "insert into " + toUtf8(m_t->name);
        sqlite3_stmt* s = m_t->db->statement(
            "INSERT INTO " + quoteIdent(m_t->name) + (cols.empty() ? std::string(" DEFAULT VALUES") : " (" + cols + ") VALUES (" + marks + ")"),
            what);
        int i = 0;
        for (const auto& [k, v] : values) bindText(s, ++i, v);
        if (sqlite3_step(s) != SQLITE_DONE) fail(m_t->db->db(), what);
    }

    std::shared_ptr<TableShared> m_t;
    iastring m_condition;
    args_t m_values;
    std::string m_sql;
};

class CSqliteKdbClient final : public IKdbClient {
public:
    explicit CSqliteKdbClient(Db db) : m_db(std::move(db)) {}

    // Failures reach the caller as EKdException with SQLite's text; the caller logs them.
    void attachLogBook(CModuleLogBook*) override {}

    CIaRef<IKdbClientTable> getTable(const iastring& name) override {
        if (auto local = m_local.find(name); local != m_local.end()) return local->second;
        auto t = std::make_shared<TableShared>();
        t->db = m_db;
        t->name = name;
        return CIaRef<IKdbClientTable>(new CTable(t, u"", {}));
    }

    bool tableExists(const iastring& name) override {
        if (m_local.count(name)) return true;
        sqlite3_stmt* s =
            m_db->statement("SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1", "table lookup");
        bindText(s, 1, name);
        const bool found = sqlite3_step(s) == SQLITE_ROW;
        sqlite3_reset(s);
        return found;
    }

    CIaRef<IKdbClientTable> createTable(const iastring& name, const iastringlist& columns, bool replace) override {
        if (replace) exec(m_db->db(), "DROP TABLE IF EXISTS " + quoteIdent(name), "drop of " + toUtf8(name));
        std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdent(name) + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + quoteIdent(columns[i]) + " TEXT";
        exec(m_db->db(), sql + ")", "creating table " + toUtf8(name));
        return getTable(name);
    }

    void createIndex(const iastring& table, const iastring& column) override {
        exec(m_db->db(),
             "CREATE INDEX IF NOT EXISTS " + quoteIdent(table + u"_" + column) + " ON " + quoteIdent(table) + " (" +
                 quoteIdent(column) + ")",
             "index on " + toUtf8(table) + "." + toUtf8(column));
    }
    CIaRef<IKdbClientTable> createLocalTable(const iastring& name, const iastringlist& columns) override {
        return m_local[name] = makeLocalTable(name, columns);
    }
    void dropLocalTable(const iastring& name) override { m_local.erase(name); }

    iastring getValue(const iastring& key) override {
        if (!tableExists(kKeyTable)) return u"";
        sqlite3_stmt* s = m_db->statement("SELECT Value FROM tKeyValues WHERE Key = ?1", "key value " + toUtf8(key));
        bindText(s, 1, key);
        iastring value = sqlite3_step(s) == SQLITE_ROW ? columnText(s, 0) : iastring();
        sqlite3_reset(s);
        return value;
    }

    void setValue(const iastring& key, const iastring& value) override {
        exec(m_db->db(), "CREATE TABLE IF NOT EXISTS tKeyValues (Key TEXT PRIMARY KEY, Value TEXT)", "key values");
        const std::string what = "key value " + toUtf8(key);
        sqlite3_stmt* s = m_db->statement("INSERT OR REPLACE INTO tKeyValues (Key, Value) VALUES (?1, ?2)", what);
        bindText(s, 1, key);
        bindText(s, 2, value);
        if (sqlite3_step(s) != SQLITE_DONE) fail(m_db->db(), what);
    }

    void writeTransaction(const std::function<void()>& work) override {
        sqlite3* db = m_db->db();
        if (!sqlite3_get_autocommit(db)) return work();
        // IMMEDIATE takes the write lock before the first read (waiting out another writer
        // up to the busy timeout), so what `work` reads stays true until it commits.
        m_db->run("BEGIN IMMEDIATE", "write transaction");
        try {
            work();
            m_db->run("COMMIT", "write transaction");
        } catch (...) {
            if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

private:
    static constexpr const char16_t* kKeyTable = u"tKeyValues";
    Db m_db;
    std::map<iastring, CIaRef<IKdbClientTable>> m_local;
};

std::string journalMode(sqlite3* db) {
    Stmt s(db, "PRAGMA journal_mode", "journal mode");
    const unsigned char* t = sqlite3_step(s.s) == SQLITE_ROW ? sqlite3_column_text(s.s, 0) : nullptr;
    return t ? reinterpret_cast<const char*>(t) : "";
}

void checkWhole(sqlite3* db, const std::string& path) {
    Stmt s(db, "PRAGMA quick_check(1)", "key database " + path);
    const int rc = sqlite3_step(s.s);
    if (rc != SQLITE_ROW) fail(db, "key database " + path);
    const unsigned char* t = sqlite3_column_text(s.s, 0);
    const std::string verdict = t ? reinterpret_cast<const char*>(t) : "";
    if (verdict != "ok") throw EKdException(fromUtf8("key database " + path + ": database disk image is malformed (" + verdict + ")"));
}

}  // namespace

std::unique_ptr<IKdbClient> openKeyDatabase(const std::string& path, bool readOnly, unsigned long long whereStepLimit) {
    sqlite3* raw = nullptr;
    // Read-only: a URI, so a database on a read-only mount opens too (immutable when its
    // write-ahead log cannot be shared there).
    auto open = [&](const std::string& name, int flags) {
        if (raw) sqlite3_close_v2(raw);
        raw = nullptr;
        // One thread uses a connection at a time: SQLite need not lock it on every call.
        return sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    };
    int rc;
    if (!readOnly) {
        rc = open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } else {
        std::string uri = "file:";
        for (char c : path) {
            if (c == '?' || c == '#' || c == '%') {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", unsigned(static_cast<unsigned char>(c)));
                uri += buf;
            } else {
                uri += c;
            }
        }
        rc = open(uri + "?mode=ro", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        if (rc == SQLITE_OK && sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
            rc = open(uri + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    }
    auto db = std::make_shared<Connection>(raw, whereStepLimit);
    if (rc != SQLITE_OK) {
        std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw EKdException(fromUtf8("key database " + path + ": " + text));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    // Read before anything can write: a file that is not a database stays as it is.
    exec(raw, "SELECT count(*) FROM sqlite_master", "key database " + path);
    if (!readOnly) {
        // Switching to WAL rewrites the header: a file not yet in WAL is checked whole first,
        // so a damaged database behind a sound first page is reported and left as it is.
        if (journalMode(raw) != "wal") checkWhole(raw, path);
        // Rows are written back one at a time; WAL keeps each write from costing a sync.
        sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    return std::make_unique<CSqliteKdbClient>(std::move(db));
}

}  // namespace quillon
