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
    // The pattern a row's "Pattern" field names, read as bytes: rows mostly name the one
    // the row before named, which then costs no conversion.
    CAdaptionPattern& patternOf(CAdaptionParser& parser, IKdbClientRow& row);
    // " name=value" for each field there is, a newline in the Pattern written as "%EOL%".
    iastring rowText(IKdbClientRow& row);

private:
    CIaRef<IKdbClientTable> m_table;
    std::map<iastring, std::size_t> m_columns;
    std::string m_scratch, m_lastPattern;
    CAdaptionPattern* m_last = nullptr;
    std::size_t m_patternColumn = iastring::npos;
    void refresh();
};

// Long texts reach the log in pieces of at most this many rows and about this many
// characters: a document of a million lines must not become one log line of a hundred
// megabytes, and pieces this small are copied without fresh pages.
constexpr std::size_t kRowsPerLogLine = 1000;
constexpr std::size_t kCharsPerLogLine = 4 * 1024;

// Collects lines for the log and writes them in pieces. With a title, the first piece
// starts with it and is written even when no line came; without one, a piece is only the
// lines (a report per changed line of a million-line file costs a thousand log entries,
// not a million).
class CRowLog {
public:
    CRowLog(CModuleLogBook& book, const iastring& title)
        : m_book(book), m_title(quillon::toUtf8(title)), m_text(m_title) {}
    ~CRowLog();
    // The next line, in UTF-8: append its text to what line() gives, then call endLine().
    std::string& line() {
        if (!m_text.empty()) m_text += '\n';
        return m_text;
    }
    void endLine();
    void add(std::string_view text) {
        line() += text;
        endLine();
    }
    void add(const iastring& text) {
        quillon::appendUtf8(line(), text);
        endLine();
    }
    void flush();

private:
    CModuleLogBook& m_book;
    std::string m_title, m_text;
    std::size_t m_rows = 0;
    bool m_any = false;
};

// Each row's line through its pattern's generation pattern, in order, without its line end.
// `lineNewSet`: the :LineNew: of the built-in pattern holds the rows' new lines
// (REPLACESTRINGS ran).
// The lines are UTF-8 bytes, as the file holds them.
void generateLines(CAdaptionParser& parser, CAdaptionDocument& doc, bool lineNewSet,
                   const std::function<void(std::string_view line)>& emit);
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
