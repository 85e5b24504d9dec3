#include "runtime/keydb.h"

#include <sqlite3.h>

#include <map>
#include <vector>

#include "host/strings.h"
#include "runtime/localtable.h"

namespace quillon {
namespace {

using Db = std::shared_ptr<sqlite3>;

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

iastring columnText(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? fromUtf8(reinterpret_cast<const char*>(t)) : iastring();
}

// What all rows of one table share: the connection, the column names, cached updates.
struct TableShared {
    Db db;
    iastring name;
    iastringlist columns;
    std::map<std::size_t, Stmt> updates;
};

class CRow final : public CIaCounted<IKdbClientRow> {
public:
    CRow(std::shared_ptr<TableShared> t, long rowid, iastringlist values)
        : m_t(std::move(t)), m_rowid(rowid), m_values(std::move(values)) {}
    long number() const override { return m_rowid; }
    std::size_t fieldCount() const override { return m_values.size(); }
    const iastring& fieldName(std::size_t i) const override { return m_t->columns.at(i); }
    const iastring& fieldValue(std::size_t i) const override { return m_values.at(i); }
    void setFieldValue(std::size_t i, const iastring& value) override {
        sqlite3* db = m_t->db.get();
        auto it = m_t->updates.find(i);
        if (it == m_t->updates.end()) {
            std::string sql = "UPDATE " + quoteIdent(m_t->name) + " SET " + quoteIdent(m_t->columns.at(i)) +
                              " = ?1 WHERE rowid = ?2";
            it = m_t->updates.emplace(i, Stmt(db, sql, "update of " + toUtf8(m_t->name))).first;
        }
        sqlite3_stmt* s = it->second.s;
        std::string v = toUtf8(value);
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, v.data(), int(v.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 2, m_rowid);
        if (sqlite3_step(s) != SQLITE_DONE) fail(db, "update of " + toUtf8(m_t->name));
        m_values.at(i) = value;
    }

private:
    std::shared_ptr<TableShared> m_t;
    long m_rowid;
    iastringlist m_values;
};

// Rows are read at once: a row written back never disturbs a running statement.
class CRowIterator final : public CIaCounted<IKdbRowIterator> {
public:
    explicit CRowIterator(std::vector<CIaRef<CRow>> rows) : m_rows(std::move(rows)) {}
    bool isDone() const override { return m_pos >= m_rows.size(); }
    IKdbClientRow& current() override { return *m_rows.at(m_pos); }
    void next() override { ++m_pos; }

private:
    std::vector<CIaRef<CRow>> m_rows;
    std::size_t m_pos = 0;
};

class CTable final : public CIaCounted<IKdbClientTable> {
public:
    CTable(std::shared_ptr<TableShared> t, iastring condition) : m_t(std::move(t)), m_condition(std::move(condition)) {
        m_sql = "SELECT rowid, * FROM " + quoteIdent(m_t->name);
        if (!m_condition.empty()) m_sql += " WHERE (" + toUtf8(m_condition) + "\n)";
        sqlite3* db = m_t->db.get();
        const char* tail = nullptr;
        Stmt s(db, m_sql, "table " + toUtf8(m_t->name), &tail);
        // One read-only statement: a condition can select, never change or run anything else.
        for (; tail && *tail; ++tail)
            if (*tail != ' ' && *tail != '\n' && *tail != '\t' && *tail != '\r' && *tail != ';')
                throw EKdException(u"condition of table " + m_t->name + u" is more than one expression");
        if (!sqlite3_stmt_readonly(s.s))
            throw EKdException(u"condition of table " + m_t->name + u" would change the key database");
        if (m_t->columns.empty())
            for (int i = 1; i < sqlite3_column_count(s.s); ++i) m_t->columns.push_back(fromUtf8(sqlite3_column_name(s.s, i)));
    }
    const iastring& name() const override { return m_t->name; }
    const iastring& condition() const override { return m_condition; }
    iastringlist columns() const override { return m_t->columns; }

    CIaRef<IKdbClientTable> select(const iastring& condition) override {
        iastring c = stringTrim(condition);
        if (c.size() >= 5 && stringEqualsNoCase(c.substr(0, 5), u"WHERE") && (c.size() == 5 || c[5] == u' ' || c[5] == u'\t' || c[5] == u'\n'))
            c = stringTrim(c.substr(5));
        if (!m_condition.empty() && !c.empty()) c = u"(" + m_condition + u") AND (" + c + u")";
        else if (c.empty()) c = m_condition;
        return CIaRef<IKdbClientTable>(new CTable(m_t, c));
    }

    CIaRef<IKdbRowIterator> rows() override {
        sqlite3* db = m_t->db.get();
        Stmt s(db, m_sql, "table " + toUtf8(m_t->name));
        std::vector<CIaRef<CRow>> rows;
        int rc;
        while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
            iastringlist values;
            int n = sqlite3_column_count(s.s);
            values.reserve(std::size_t(n - 1));
            for (int i = 1; i < n; ++i) values.push_back(columnText(s.s, i));
            rows.emplace_back(new CRow(m_t, long(sqlite3_column_int64(s.s, 0)), std::move(values)));
        }
        if (rc != SQLITE_DONE) fail(db, "reading table " + toUtf8(m_t->name));
        return CIaRef<IKdbRowIterator>(new CRowIterator(std::move(rows)));
    }

    void insertRow(const args_t& values) override { insert(values, false); }
    void insertRowFirst(const args_t& values) override { insert(values, true); }
    void appendRow(const iastringlist& values) override {
        args_t map;
        for (std::size_t i = 0; i < values.size() && i < m_t->columns.size(); ++i) map[m_t->columns[i]] = values[i];
        insert(map, false);
    }
    void deleteRow(long number) override {
        sqlite3* db = m_t->db.get();
        Stmt s(db, "DELETE FROM " + quoteIdent(m_t->name) + " WHERE rowid = ?1", "delete from " + toUtf8(m_t->name));
        sqlite3_bind_int64(s.s, 1, number);
        if (sqlite3_step(s.s) != SQLITE_DONE) fail(db, "delete from " + toUtf8(m_t->name));
    }

    void deleteAllRows() override {
        std::string sql = "DELETE FROM " + quoteIdent(m_t->name);
        if (!m_condition.empty()) sql += " WHERE (" + toUtf8(m_condition) + "\n)";
        exec(m_t->db.get(), sql, "delete from " + toUtf8(m_t->name));
    }

private:
    // `first`: a rowid below every other, so the row is visited first.
    void insert(const args_t& values, bool first) {
        std::string cols = first ? "rowid" : "", marks = first ? "(SELECT IFNULL(MIN(rowid), 1) - 1 FROM " + quoteIdent(m_t->name) + ")" : "";
        std::vector<std::string> bound;
        for (const auto& [k, v] : values) {
            if (!cols.empty()) {
                cols += ", ";
                marks += ", ";
            }
            cols += quoteIdent(k);
            marks += "?";
            bound.push_back(toUtf8(v));
        }
        sqlite3* db = m_t->db.get();
        std::string sql = "INSERT INTO " + quoteIdent(m_t->name) +
                          (cols.empty() ? std::string(" DEFAULT VALUES") : " (" + cols + ") VALUES (" + marks + ")");
        Stmt s(db, sql, "insert into " + toUtf8(m_t->name));
        for (std::size_t i = 0; i < bound.size(); ++i)
            sqlite3_bind_text(s.s, int(i + 1), bound[i].data(), int(bound[i].size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s.s) != SQLITE_DONE) fail(db, "insert into " + toUtf8(m_t->name));
    }

    std::shared_ptr<TableShared> m_t;
    iastring m_condition;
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
        return CIaRef<IKdbClientTable>(new CTable(t, u""));
    }

    bool tableExists(const iastring& name) override {
        if (m_local.count(name)) return true;
        Stmt s(m_db.get(), "SELECT 1 FROM sqlite_master WHERE type IN ('table','view') AND name = ?1", "table lookup");
        std::string n = toUtf8(name);
        sqlite3_bind_text(s.s, 1, n.data(), int(n.size()), SQLITE_TRANSIENT);
        return sqlite3_step(s.s) == SQLITE_ROW;
    }

    CIaRef<IKdbClientTable> createTable(const iastring& name, const iastringlist& columns, bool replace) override {
        if (replace) exec(m_db.get(), "DROP TABLE IF EXISTS " + quoteIdent(name), "drop of " + toUtf8(name));
        std::string sql = "CREATE TABLE IF NOT EXISTS " + quoteIdent(name) + " (";
        for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + quoteIdent(columns[i]) + " TEXT";
        exec(m_db.get(), sql + ")", "creating table " + toUtf8(name));
        return getTable(name);
    }

    CIaRef<IKdbClientTable> createLocalTable(const iastring& name, const iastringlist& columns) override {
        return m_local[name] = makeLocalTable(name, columns);
    }
    void dropLocalTable(const iastring& name) override { m_local.erase(name); }

    iastring getValue(const iastring& key) override {
        if (!tableExists(kKeyTable)) return u"";
        Stmt s(m_db.get(), "SELECT Value FROM tKeyValues WHERE Key = ?1", "key value " + toUtf8(key));
        std::string k = toUtf8(key);
        sqlite3_bind_text(s.s, 1, k.data(), int(k.size()), SQLITE_TRANSIENT);
        return sqlite3_step(s.s) == SQLITE_ROW ? columnText(s.s, 0) : iastring();
    }

    void setValue(const iastring& key, const iastring& value) override {
        exec(m_db.get(), "CREATE TABLE IF NOT EXISTS tKeyValues (Key TEXT PRIMARY KEY, Value TEXT)", "key values");
        Stmt s(m_db.get(), "INSERT OR REPLACE INTO tKeyValues (Key, Value) VALUES (?1, ?2)", "key value " + toUtf8(key));
        std::string k = toUtf8(key), v = toUtf8(value);
        sqlite3_bind_text(s.s, 1, k.data(), int(k.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s.s, 2, v.data(), int(v.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s.s) != SQLITE_DONE) fail(m_db.get(), "key value " + toUtf8(key));
    }

private:
    static constexpr const char16_t* kKeyTable = u"tKeyValues";
    Db m_db;
    std::map<iastring, CIaRef<IKdbClientTable>> m_local;
};

}  // namespace

std::unique_ptr<IKdbClient> openKeyDatabase(const std::string& path) {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK) {
        std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw EKdException(fromUtf8("key database " + path + ": " + text));
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    // Read before anything can write: a file that is not a database stays as it is.
    exec(raw, "SELECT count(*) FROM sqlite_master", "key database " + path);
    // Rows are written back one at a time; WAL keeps each write from costing a sync.
    sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return std::make_unique<CSqliteKdbClient>(std::move(db));
}

}  // namespace quillon
