// A document of an adaption: rows in a local key-database table, one column "Pattern" and
// one per placeholder, read from a file or a table and written back to one.
#pragma once

#include <functional>
#include <map>

#include "host/sy/filesystem.h"
#include "osmod/adapt_parser.h"

class CAdaptionDocument {
public:
    explicit CAdaptionDocument(CIaRef<IKdbClientTable> table);

    IKdbClientTable& table() const { return *m_table; }
    // The column of a name; npos when the table has none.
    std::size_t column(const iastring& name);
    // A field's value; null when the table has no such column or the field is left out
    // ("value(NOT_NEEDED)"). Valid while the row is.
    const iastring* field(IKdbClientRow& row, const iastring& name);
    iastring text(IKdbClientRow& row, const iastring& name) {
        const iastring* v = field(row, name);
        return v ? *v : iastring();
    }
    // The fields there are, by column name.
    args_t fields(IKdbClientRow& row);
    // " name=value" for each field there is, a newline in the Pattern written as "%EOL%".
    iastring rowText(IKdbClientRow& row);

private:
    CIaRef<IKdbClientTable> m_table;
    std::map<iastring, std::size_t> m_columns;
    void refresh();
};

// Long texts reach the log in pieces of this many rows: a document of a million lines must
// not become one log line of a hundred megabytes.
constexpr std::size_t kRowsPerLogLine = 1000;

// Collects the text of rows for the log and writes it in pieces, the first after `title`.
class CRowLog {
public:
    CRowLog(CModuleLogBook& book, iastring title) : m_book(book), m_title(std::move(title)) {}
    ~CRowLog();
    void add(const iastring& rowText);
    void flush();

private:
    CModuleLogBook& m_book;
    iastring m_title, m_text;
    std::size_t m_rows = 0;
    bool m_any = false;
};

// Writes the rows to the FILE target: each row through its pattern's generation pattern,
// one line each, replacing the file atomically. `lineNewSet`: the :LineNew: of the
// built-in pattern holds the rows' new lines (REPLACESTRINGS ran).
void writeDocumentToFile(CModuleLogBook& book, ISyFileSystem& fs, CAdaptionParser& parser, CAdaptionDocument& doc,
                         const iastring& target, bool lineNewSet);
// Writes the rows to the TABLE target, which is emptied first (made when missing).
void writeDocumentToTable(CModuleLogBook& book, IKdbClient& kdb, CAdaptionDocument& doc, const iastring& target);
// Gives the file the content `fill` writes into the stream, atomically: a file that is a
// link is replaced at its real path, a missing one is made. When `fill` or the replacement
// fails, the file keeps its old content (a file made here is removed again).
void replaceFileContent(ISyFileSystem& fs, const iastring& name, const std::function<void(ISyFileStream&)>& fill);
