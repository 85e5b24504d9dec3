// Key database: tables of TEXT columns, rows in rowid order, fields written back at once.
#pragma once

#include <cstddef>
#include <functional>

#include "host/exceptions.h"
#include "host/iastring.h"
#include "host/unknown.h"

class CModuleLogBook;

class IKdbClientRow : public IIaUnknown {
public:
    virtual long number() const = 0;  // the rowid
    virtual std::size_t fieldCount() const = 0;
    virtual const iastring& fieldName(std::size_t i) const = 0;
    virtual const iastring& fieldValue(std::size_t i) const = 0;
    // Updates the row in the key database at once; throws EKdException.
    virtual void setFieldValue(std::size_t i, const iastring& value) = 0;
    // The same as UTF-8 bytes, for rows that keep them so (local tables): no conversion
    // there. `scratch` holds the bytes of a row that keeps none; the view is valid while
    // the row stands where it is and `scratch` lives.
    virtual std::string_view fieldBytes(std::size_t i, std::string& scratch) const {
        scratch = quillon::toUtf8(fieldValue(i));
        return scratch;
    }
    virtual void setFieldBytes(std::size_t i, std::string_view value) { setFieldValue(i, quillon::fromUtf8(value)); }
};

class IKdbRowIterator : public IIaUnknown {
public:
    virtual bool isDone() const = 0;
    virtual IKdbClientRow& current() = 0;
    virtual void next() = 0;
    // The rows it visits in all, as far as known when it was made (for progress).
    virtual std::size_t size() const = 0;
};

class IKdbClientTable : public IIaUnknown {
public:
    virtual const iastring& name() const = 0;
    virtual const iastring& condition() const = 0;  // "" for the whole table
    virtual iastringlist columns() const = 0;
    // The rows for which `condition` (one SQL expression) holds; throws EKdException
    // with SQLite's text for a bad condition.
    virtual CIaRef<IKdbClientTable> select(const iastring& condition) = 0;
    // The same with values bound to the condition's named parameters: `:id` in the condition
    // takes values[u"id"]. A value never becomes part of the SQL text.
    virtual CIaRef<IKdbClientTable> selectBound(const iastring& condition, const args_t& values) = 0;
    // A fresh iterator standing on the first row.
    virtual CIaRef<IKdbRowIterator> rows() = 0;
    // Visits the rows one at a time, holding one row at a time; a row is valid during its
    // visit only and is not written back.
    virtual void forEachRow(const std::function<void(IKdbClientRow&)>& visit) {
        for (auto it = rows(); !it->isDone(); it->next()) visit(it->current());
    }
    virtual void insertRow(const args_t& values) = 0;
    // Before every other row: its number is below theirs.
    virtual void insertRowFirst(const args_t& values) = 0;
    // Values in column order; missing ones are empty.
    virtual void appendRow(const iastringlist& values) = 0;
    // The same with the values as UTF-8 bytes.
    virtual void appendRowBytes(const std::vector<std::string_view>& values) {
        iastringlist text;
        for (auto v : values) text.push_back(quillon::fromUtf8(v));
        appendRow(text);
    }
    virtual void deleteRow(long number) = 0;
    virtual void deleteAllRows() = 0;
};

class IKdbClient {
public:
    virtual ~IKdbClient() = default;
    virtual void attachLogBook(CModuleLogBook* book) = 0;
    // Throws EKdException (SQLite's text) for a missing table.
    virtual CIaRef<IKdbClientTable> getTable(const iastring& name) = 0;
    virtual bool tableExists(const iastring& name) = 0;
    // Creates a table of TEXT columns for local use; an existing one is kept unless `replace`.
    virtual CIaRef<IKdbClientTable> createTable(const iastring& name, const iastringlist& columns, bool replace) = 0;
    // An index on the column of the table unless it has one; selections by the column need
    // not read the whole table then.
    virtual void createIndex(const iastring& table, const iastring& column) = 0;
    // A table that lives in memory for this connection only: found by getTable and
    // tableExists under its name (before any table of the file) until dropLocalTable, and
    // never written to the file. Its rows may bring columns it does not have yet; it has no
    // selection by condition. Its iterator's current row is valid until next().
    virtual CIaRef<IKdbClientTable> createLocalTable(const iastring& name, const iastringlist& columns) = 0;
    virtual void dropLocalTable(const iastring& name) = 0;
    // Key values, e.g. INSTPARA_START_DIR; "" when the key is not set.
    virtual iastring getValue(const iastring& key) = 0;
    virtual void setValue(const iastring& key, const iastring& value) = 0;
    // Runs `work` as one write transaction: from its first read to its last write no other
    // connection writes, so a check and the write it allows cannot be overtaken. Committed
    // when `work` returns, rolled back when it throws; inside a running one it joins it.
    virtual void writeTransaction(const std::function<void()>& work) = 0;
};
