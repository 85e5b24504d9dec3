#include "osmod/adapt_document.h"

using adapt::kNotNeeded;

CAdaptionDocument::CAdaptionDocument(CIaRef<IKdbClientTable> table) : m_table(std::move(table)) { refresh(); }

void CAdaptionDocument::refresh() {
    m_columns.clear();
    const iastringlist columns = m_table->columns();
    for (std::size_t i = 0; i < columns.size(); ++i) m_columns.emplace(columns[i], i);
}

std::size_t CAdaptionDocument::column(const iastring& name) {
    auto it = m_columns.find(name);
    if (it == m_columns.end()) {
        refresh();  // rows may have brought columns
        it = m_columns.find(name);
    }
    return it == m_columns.end() ? iastring::npos : it->second;
}

const iastring* CAdaptionDocument::field(IKdbClientRow& row, const iastring& name) {
    std::size_t i = column(name);
    if (i == iastring::npos || i >= row.fieldCount()) return nullptr;
    const iastring& v = row.fieldValue(i);
    return v == kNotNeeded ? nullptr : &v;
}

CAdaptionPattern& CAdaptionDocument::patternOf(CAdaptionParser& parser, IKdbClientRow& row) {
    // Looked up once: it is asked for every row of a document.
    if (m_patternColumn == iastring::npos) m_patternColumn = column(adapt::kPattern);
    const std::size_t column = m_patternColumn;
    const std::string_view bytes = column == iastring::npos ? std::string_view() : row.fieldBytes(column, m_scratch);
    // An empty one is looked up each time: the parser logs that it takes the first.
    if (m_last && !bytes.empty() && bytes == m_lastPattern) return *m_last;
    m_last = &parser.patternOf(quillon::fromUtf8(bytes));
    m_lastPattern.assign(bytes);
    return *m_last;
}

args_t CAdaptionDocument::fields(IKdbClientRow& row) {
    args_t out;
    for (std::size_t i = 0; i < row.fieldCount(); ++i)
        if (row.fieldValue(i) != kNotNeeded) out[row.fieldName(i)] = row.fieldValue(i);
    return out;
}

iastring CAdaptionDocument::rowText(IKdbClientRow& row) {
    const args_t all = fields(row);
    const bool secret = adapt::secretRow(all);
    iastring out;
    for (const auto& [k, v] : all) out += u" " + k + u"=" + adapt::shownField(secret, k, v);
    return out;
}

CRowLog::~CRowLog() {
    try {
        flush();
    } catch (...) {
        // the log is best effort here; the row's outcome is reported elsewhere
    }
}

void CRowLog::endLine() {
    if (++m_rows >= kRowsPerLogLine || m_text.size() >= kCharsPerLogLine) flush();
}

void CRowLog::flush() {
    if (m_rows == 0 && (m_any || m_title.empty())) return;
    // In UTF-8: widened to text and narrowed again, a piece cost as much as making it.
    m_book.logUtf8(m_text, __LINE__);
    m_any = true;
    m_text.clear();
    m_rows = 0;
}

void replaceFileContent(ISyFileSystem& fs, const iastring& name, const std::function<void(ISyFileStream&)>& fill) {
    CIaRef<ISyPath> path = fs.makePath(name);
    bool created = false;
    CIaRef<ISyNode> node;
    if (fs.exists(*path, NT_LINK)) {
        node = fs.getLink(*path)->getTarget();  // the real file; the link stays a link
    } else if (fs.exists(*path)) {
        node = fs.getNode(*path);
    } else {
        node = fs.createFile(*path);
        created = true;
    }
    ISyFile* file = dynamic_cast<ISyFile*>(node.get());
    if (!file) throw ESyException(ESyException::INVALID_ARGUMENT, EINVAL, node->getFullName() + u": not a regular file");
    CIaRef<ISyFileStream> out;
    try {
        out = file->openStream(FOM_TRUNCATE);
        fill(*out);
        out->close();
    } catch (...) {
        if (out) out->discard();
        if (created) {
            try {
                node->remove();
            } catch (const ESyException&) {
                // an empty file stays behind; the failure that matters is rethrown below
            }
        }
        throw;
    }
}

namespace {

// How a row becomes a line: the generation pattern's pieces, placeholders as columns.
struct CGenerator {
    struct Piece {
        std::string literal;
        std::size_t column;  // npos: literal
        bool lineNew;        // the built-in :LineNew:, which falls back to :Line:
    };
    std::vector<Piece> pieces;
};

const std::string kNotNeededBytes = quillon::toUtf8(kNotNeeded);

}  // namespace

void generateLines(CAdaptionParser& parser, CAdaptionDocument& doc, bool lineNewSet,
                   const std::function<void(std::string_view line)>& emit) {
    std::map<const CAdaptionPattern*, CGenerator> generators;
    auto generatorOf = [&](CAdaptionPattern& p) -> CGenerator& {
        auto it = generators.find(&p);
        if (it != generators.end()) return it->second;
        CGenerator g;
        const auto& elements = p.generation.patternElements();
        for (const auto& e : elements) {
            if (e.tokenSetID() == CIaTokenSetIDs::csTOKEN) g.pieces.push_back({quillon::toUtf8(e.value()), iastring::npos, false});
            else if (e.tokenSetID() == CIaTokenSetIDs::csPLACEHOLDER)
                g.pieces.push_back({std::string(), doc.column(e.value()), p.builtIn && e.value() == adapt::kLineNew});
        }
        return generators.emplace(&p, std::move(g)).first->second;
    };
    const std::size_t lineColumn = doc.column(adapt::kLine);
    std::string line, scratch;
    CGenerator* generator = nullptr;
    const CAdaptionPattern* last = nullptr;
    for (auto it = doc.table().rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        CAdaptionPattern& pattern = doc.patternOf(parser, row);
        if (&pattern != last) generator = &generatorOf(pattern);
        last = &pattern;
        line.clear();
        for (const auto& piece : generator->pieces) {
            if (piece.column == iastring::npos) {
                line += piece.literal;
                continue;
            }
            const std::string_view v = row.fieldBytes(piece.column, scratch);
            // Where no :LineNew: was made, the built-in pattern writes the line as read:
            // a check that names its file as target must not blank it.
            if (piece.lineNew && !lineNewSet && v.empty() && lineColumn != iastring::npos) line += row.fieldBytes(lineColumn, scratch);
            else if (v != kNotNeededBytes) line += v;
        }
        emit(line);
    }
}

void writeDocumentToFile(CModuleLogBook& book, ISyFileSystem& fs, CAdaptionParser& parser, CAdaptionDocument& doc,
                         const iastring& target, bool lineNewSet) {
    KTRACE(book);
    CRowLog written(book, u"Writing file: ");
    replaceFileContent(fs, target, [&](ISyFileStream& out) {
        generateLines(parser, doc, lineNewSet, [&](std::string_view line) {
            out.putBytes(line);
            out.putBytes("\n");
            written.add(adapt::shown(line));
        });
    });
}

void writeDocumentToTable(CModuleLogBook& book, IKdbClient& kdb, CAdaptionDocument& doc, const iastring& target) {
    KTRACE(book);
    const iastringlist columns = doc.table().columns();
    if (!kdb.tableExists(target)) kdb.createTable(target, columns, false);
    CIaRef<IKdbClientTable> table = kdb.getTable(target);
    // Checked before anything is deleted: a target without a column the rows need keeps
    // its old rows.
    const iastringlist have = table->columns();
    std::vector<args_t> rows;
    for (auto it = doc.table().rows(); !it->isDone(); it->next()) {
        args_t fields = doc.fields(it->current());
        for (auto f = fields.begin(); f != fields.end();) {
            if (f->second.empty()) {
                f = fields.erase(f);
                continue;
            }
            if (std::find(have.begin(), have.end(), f->first) == have.end())
                throw EKdException(u"the table " + target + u" has no column " + f->first);
            if (f->first == adapt::kPattern) f->second = adapt::newlineToEol(f->second);
            ++f;
        }
        rows.push_back(std::move(fields));
    }
    table->deleteAllRows();
    for (const auto& r : rows) table->insertRow(r);
}
