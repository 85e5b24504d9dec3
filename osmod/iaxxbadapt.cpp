#include "osmod/iaxxbadapt.h"

#include <optional>

using adapt::quoted;

namespace {

bool isFileOrTable(const iastring& v) { return v == u"TABLE" || v == u"FILE"; }
bool isPlace(const iastring& v) { return v.empty() || v == u"TOP" || v == u"FRONT" || v == u"BOTTOM" || v == u"BACK"; }
bool isFrequency(const iastring& v) { return v.empty() || v == u"FIRST" || v == u"LAST" || v == u"ALL"; }
bool isAlternative(const iastring& v) {
    return v.empty() || v == u"INSERT" || v == u"REMOVE" || v == u"REPLACE" || v == u"FIND" || v == u"SKIP";
}
bool isFlag(const iastring& v) { return v.empty() || v == u"YES" || v == u"TRUE" || v == u"NO" || v == u"FALSE"; }
bool isMode(const iastring& v) {
    return v == u"FIND" || v == u"INSERT" || v == u"REPLACE" || v == u"REMOVE" || v == u"REPLACESTRINGS" ||
           v == u"CHECKIFNOTSTRINGS" || v == u"CHECKIFSTRINGS";
}

constexpr auto U = CColumn::UPPER;
constexpr auto T = CColumn::TEXT;
constexpr auto NEVER = CColumn::NEVER;
// Matched exactly; nothing is written back.
const CColumns kColumns{{{u"Condition", U, NEVER, isFlag},
                         {u"OpMode", U, NEVER, isMode},
                         {u"OpFrequency", U, NEVER, isFrequency},
                         {u"OpAlternative", U, NEVER, isAlternative},
                         {u"OpPlace", U, NEVER, isPlace},
                         {u"PatternDefinitions"},
                         {u"PatternDefinitionsSeparator"},
                         {u"PatternSeparator"},
                         {u"PatternCaseInsensitive", U, NEVER, isFlag},
                         {u"SplitBegin"},
                         {u"SplitEnd"},
                         {u"SplitEscape"},
                         {u"SplitCaseInsensitive", U, NEVER, isFlag},
                         {u"SourceName"},
                         {u"SourceType", U, NEVER, isFileOrTable},
                         {u"TargetName"},
                         {u"TargetType", U, NEVER, isFileOrTable},
                         {u"AidName"},
                         {u"AidType", U, NEVER, isFileOrTable},
                         {u"IgnoreStrings"},
                         {u"SearchStrings"}},
                        false};
// replaceStrings goes through every row: a file without the strings is no reason to stop.
const CRunPolicy kPolicy{.neverBreaksMode = u"REPLACESTRINGS"};
const CTableTraits kTraits{u"tOS_ADAPTIONS", u"adaptions", u"ADAPTIONSDO", u"iaxxbadapt", kColumns, kPolicy};

iastring get(const args_t& map, const char16_t* key) {
    auto it = map.find(key);
    return it == map.end() ? iastring() : it->second;
}

void setDefault(args_t& map, const char16_t* key, const iastring& value) {
    if (get(map, key).empty()) map[key] = value;
}

bool startsWith(const iastring& text, const char16_t* word) { return stringStartsWith(text, word); }

iastring count(std::size_t n) { return long_to_iastring(static_cast<long long>(n)); }

}  // namespace

struct CIaOsAdaptions::CRun {
    CRun(CModuleLogBook& b, IKdbClient& k, args_t& m) : book(b), kdb(k), map(m) {}
    ~CRun() {
        for (const auto& name : locals) kdb.dropLocalTable(name);
    }
    CRun(const CRun&) = delete;
    CRun& operator=(const CRun&) = delete;

    CModuleLogBook& book;
    IKdbClient& kdb;
    args_t& map;
    std::unique_ptr<CAdaptionParser> parser;
    std::optional<CAdaptionDocument> source, aid;
    iastringlist locals;      // the row's local tables, dropped when it ends
    bool lineNewSet = false;  // REPLACESTRINGS gave every row its :LineNew:
};

CIaOsAdaptions::CIaOsAdaptions() : CTableClass(kTraits) {}

// ---- the table run ---------------------------------------------------------------------

iastring CIaOsAdaptions::runTableMode(const char16_t* mode, const char16_t* signature, const args_t& args) {
    m_rowCounter = 0;
    return CTableClass::runTableMode(mode, signature, args);
}

// Rows are mapped and done by runRow; a bare map is only ever checked.
iastring CIaOsAdaptions::doRow(args_t& map) { return checkMap(map); }

// The class's own conversion: exact column names, no log line, CONDITION left as it is;
// then the defaults, in this order so that SOURCENAME and SOURCETYPE see TARGETTYPE's.
args_t CIaOsAdaptions::adaptionMap(IKdbClientRow& row) {
    args_t map;
    bool known = false;
    for (std::size_t i = 0; i < row.fieldCount(); ++i) {
        const CColumn* column = kColumns.find(row.fieldName(i));
        if (!column) continue;
        known = true;
        map[stringToUpper(column->name)] = column->kind == CColumn::UPPER ? stringToUpper(row.fieldValue(i)) : row.fieldValue(i);
    }
    if (!known) return {{u"CONDITION", u"NO"}};
    setDefault(map, u"PATTERNDEFINITIONSSEPARATOR", u"_OR_");
    setDefault(map, u"PATTERNSEPARATOR", u"_WITH_");
    if (get(map, u"SPLITBEGIN").empty() && get(map, u"SPLITEND").empty()) {
        map[u"SPLITBEGIN"] = u"%BOL%";
        map[u"SPLITEND"] = u"%EOL%";
    }
    setDefault(map, u"TARGETTYPE", u"FILE");
    setDefault(map, u"SOURCENAME", get(map, u"TARGETNAME"));
    setDefault(map, u"SOURCETYPE", get(map, u"SOURCENAME") == get(map, u"TARGETNAME") ? get(map, u"TARGETTYPE") : u"FILE");
    setDefault(map, u"AIDTYPE", u"TABLE");
    return map;
}

CTableRun::CRowOutcome CIaOsAdaptions::runRow(IKdbClientRow& row, const iastring& opmode) {
    CModuleLogBook& book = logBook();
    KTRACE_SECTION_HERE(book);
    ++m_rowCounter;
    args_t map = adaptionMap(row);
    // evalTable checks each row as it stands: its own OpMode, not the word of the run.
    if (opmode != u"ADAPTIONSDO" && opmode != u"CHECKTABLE") map[u"OPMODE"] = opmode;
    if (conditionFalse(map)) return {u"", false};
    book.log(u"Proceeding Row[" + long_to_iastring(m_rowCounter) + u"] " + row_to_iastring(map), __LINE__);
    if (opmode == u"CHECKTABLE") {
        evalRowMap(map);
        return {u"", false};
    }

    CRun run(book, getKeyDBClient(), map);
    bool failed = false;
    try {
        const iastring mode = get(map, u"OPMODE");
        if (adapt(run)) {
            book.log(u"Checking/Adapting succeeded.", __LINE__);
        } else if (mode == u"REPLACESTRINGS") {
            book.log(u"Nothing replaced.", __LINE__);
            failed = opmode == u"REPLACESTRINGS";
        } else {
            book.log(u"Checking/Adapting failed.", __LINE__);
            failed = true;
        }
        write(run);
    } catch (const EQuillonException& e) {
        // The reason in the OS's or the key database's words: a missing file, a full disk.
        book.log(u"Row[" + long_to_iastring(m_rowCounter) + u"] failed: " + e.getText(), __LINE__);
        failed = true;
    } catch (...) {
        failed = true;  // already reported where it was raised
    }
    return {u"", failed};
}

bool CIaOsAdaptions::adapt(CRun& run) {
    KTRACE(run.book);
    const args_t& map = run.map;
    run.parser = std::make_unique<CAdaptionParser>(run.book, map);
    const iastring sourceName = get(map, u"SOURCENAME"), aidName = get(map, u"AIDNAME");
    if (!sourceName.empty()) {
        run.source = get(map, u"SOURCETYPE") == u"TABLE" ? readTable(run, sourceName) : readFile(run, sourceName, u"source");
        run.book.log(u"Reading source " + sourceName + u" succeeded.", __LINE__);
    } else {
        iastringlist columns{adapt::kPattern};
        columns.insert(columns.end(), run.parser->placeholders().begin(), run.parser->placeholders().end());
        run.source = newDocument(run, columns);
    }
    if (!aidName.empty()) {
        run.aid = get(map, u"AIDTYPE") == u"FILE" ? readFile(run, aidName, u"aid") : readTable(run, aidName);
        run.book.log(u"Reading aid " + aidName + u" succeeded.", __LINE__);
    } else {
        run.aid = searchList(run);
    }
    return operate(run, get(map, u"OPMODE"), get(map, u"OPALTERNATIVE"), get(map, u"OPPLACE"), get(map, u"OPFREQUENCY"));
}

// ---- documents -----------------------------------------------------------------------

CAdaptionDocument CIaOsAdaptions::newDocument(CRun& run, const iastringlist& columns) {
    const iastring name = u"tOS_ADAPTIONSLOCAL" + long_to_iastring(++m_localTables);
    CAdaptionDocument doc(run.kdb.createLocalTable(name, columns));
    run.locals.push_back(name);
    return doc;
}

CAdaptionDocument CIaOsAdaptions::readFile(CRun& run, const iastring& name, const char16_t* what) {
    KTRACE(run.book);
    CAdaptionParser& parser = *run.parser;
    CIaIntellyScanner scanner;
    parser.prepare(scanner);
    scanner.scanFromFile(fs().toOSPath(name), false);

    iastringlist columns{adapt::kPattern};
    columns.insert(columns.end(), parser.placeholders().begin(), parser.placeholders().end());
    CAdaptionDocument doc = newDocument(run, columns);
    // Each pattern's placeholders as (element, column) pairs, made once.
    std::map<const CAdaptionPattern*, std::vector<std::pair<std::size_t, std::size_t>>> bindings;
    for (auto& p : parser.patterns()) {
        auto& b = bindings[&p];
        const auto& elements = p.parse.patternElements();
        for (std::size_t e = 0; e < elements.size(); ++e)
            if (elements[e].tokenSetID() == CIaTokenSetIDs::csPLACEHOLDER) b.emplace_back(e, doc.column(elements[e].value()));
    }

    CRowLog analysis(run.book, u"Analysing file :");
    iastringlist cells(columns.size());
    std::size_t lines = 0, unmatched = 0;
    iastring text;
    for (CIaToken token = scanner.getToken(); token.tokenSetID() != CIaTokenSetIDs::csERROR; token = scanner.getToken()) {
        ++lines;
        CAdaptionPattern* p = parser.matchLine(token.value());
        if (!p) {
            ++unmatched;
            continue;
        }
        for (auto& c : cells) c.clear();
        cells[0] = p->parse.text();
        const iastringlist& pieces = p->parse.stringTokens();
        for (const auto& [element, column] : bindings[p]) cells[column] = pieces[element];
        doc.table().appendRow(cells);
        text.clear();
        for (std::size_t c = 0; c < cells.size(); ++c) {
            text += u' ';
            text += columns[c];
            text += u'=';
            text += c == 0 ? adapt::newlineToEol(cells[c]) : cells[c];
        }
        analysis.add(text);
    }
    analysis.flush();
    // Lines no pattern matches are not part of the document, so they are not written back:
    // say so, so that the author of the patterns sees it.
    if (unmatched)
        run.book.log(u"Reading " + iastring(what) + u" " + name + u": " + count(unmatched) + u" of " + count(lines) +
                         u" lines matched no adaption pattern and are left out of the document.",
                     __LINE__);
    return doc;
}

CAdaptionDocument CIaOsAdaptions::readTable(CRun& run, const iastring& name) {
    KTRACE(run.book);
    CIaRef<IKdbClientTable> table = run.kdb.getTable(name);
    iastringlist columns{adapt::kPattern};
    columns.insert(columns.end(), run.parser->placeholders().begin(), run.parser->placeholders().end());
    const iastringlist own = table->columns();
    for (const auto& c : own)
        if (std::find(columns.begin(), columns.end(), c) == columns.end()) columns.push_back(c);
    CAdaptionDocument doc = newDocument(run, columns);
    CRowLog parsed(run.book, u"Parsing table :");
    for (auto it = table->rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        // A field "value(NOT_NEEDED)" keeps its marker: left out differs from empty, and a
        // REPLACE keeps what the line has there.
        args_t fields;
        for (std::size_t i = 0; i < row.fieldCount(); ++i) {
            const iastring& v = row.fieldValue(i);
            fields[row.fieldName(i)] = row.fieldName(i) == adapt::kPattern ? adapt::eolToNewline(v) : v;
        }
        doc.table().insertRow(fields);
        iastring text;
        for (const auto& [k, v] : fields) {
            if (v == u"value(NOT_NEEDED)") continue;
            text += u" " + k + u"=" + (k == adapt::kPattern ? adapt::newlineToEol(v) : v);
        }
        parsed.add(text);
    }
    return doc;
}

// IGNORESTRINGS then SEARCHSTRINGS as rows "Ignore" / "Search" with the string in :Id:.
CAdaptionDocument CIaOsAdaptions::searchList(CRun& run) {
    KTRACE(run.book);
    CAdaptionDocument doc = newDocument(run, {adapt::kPattern, adapt::kId});
    const iastring separator = get(run.map, u"PATTERNDEFINITIONSSEPARATOR");
    for (const auto& s : stringSplit(get(run.map, u"IGNORESTRINGS"), separator)) doc.table().appendRow({u"Ignore", s});
    for (const auto& s : stringSplit(get(run.map, u"SEARCHSTRINGS"), separator)) doc.table().appendRow({u"Search", s});
    return doc;
}

// ---- operations ------------------------------------------------------------------------

bool CIaOsAdaptions::operate(CRun& run, const iastring& mode, const iastring& alternative, const iastring& place,
                             const iastring& frequency) {
    KTRACE(run.book);
    if (mode == u"REPLACESTRINGS") return replaceStrings(run);
    if (mode == u"CHECKIFNOTSTRINGS") return checkStrings(run, false);
    if (mode == u"CHECKIFSTRINGS") return checkStrings(run, true);
    // Every aid row has its turn, also after one failed.
    bool all = true;
    for (auto it = run.aid->table().rows(); !it->isDone(); it->next())
        all = lineOperation(run, mode, alternative, place, frequency, it->current()) && all;
    return all;
}

bool CIaOsAdaptions::lineOperation(CRun& run, const iastring& mode, const iastring& alternative, const iastring& place,
                                   const iastring& frequency, IKdbClientRow& aid) {
    bool done;
    if (startsWith(mode, u"INSERT")) {
        insertRow(run, place, aid);
        return true;
    } else if (startsWith(mode, u"REPLACE")) {
        done = replaceRows(run, frequency, aid);
    } else if (startsWith(mode, u"REMOVE")) {
        done = removeRows(run, frequency, aid);
    } else if (startsWith(mode, u"FIND")) {
        done = findRow(run, aid);
    } else {
        return !mode.empty();  // SKIP and the like: nothing to do, done
    }
    if (done) return true;
    if (alternative.find(u"TEMPLATE") != iastring::npos) return operate(run, alternative, u"", place, frequency);
    return lineOperation(run, alternative, u"", place, frequency, aid);
}

void CIaOsAdaptions::insertRow(CRun& run, const iastring& place, IKdbClientRow& aid) {
    KTRACE(run.book);
    const args_t fields = run.aid->fields(aid);
    iastring text = u"Inserting Row :";
    for (const auto& [k, v] : fields) text += u" " + k + u"=" + quoted(k == adapt::kPattern ? adapt::newlineToEol(v) : v);
    run.book.log(text, __LINE__);
    if (place == u"TOP" || place == u"FRONT") run.source->table().insertRowFirst(fields);
    else run.source->table().insertRow(fields);
}

// The rows describe the same line: the same adaption pattern, and equal values (ignoring
// case with PatternCaseInsensitive YES) in every placeholder of its equivalence relation.
bool CIaOsAdaptions::equal(CRun& run, IKdbClientRow& aid, CAdaptionPattern& aidPattern, IKdbClientRow& source) {
    CAdaptionDocument& doc = *run.source;
    if (&run.parser->patternOf(doc.text(source, adapt::kPattern)) != &aidPattern) return false;
    const bool ci = run.parser->caseInsensitive();
    iastring values;
    for (const auto& name : aidPattern.equivalence) {
        const iastring a = run.aid->text(aid, name), s = doc.text(source, name);
        if (ci ? !stringEqualsNoCase(a, s) : a != s) return false;
        values += (values.empty() ? u"" : u" ") + quoted(a) + u"==" + quoted(s);
    }
    run.book.log(u"Equation of " + stringJoin(aidPattern.equivalence, u" ") + u" succeeded. " + values, __LINE__);
    return true;
}

bool CIaOsAdaptions::removeRows(CRun& run, const iastring& frequency, IKdbClientRow& aid) {
    KTRACE(run.book);
    CAdaptionPattern& pattern = run.parser->patternOf(run.aid->text(aid, adapt::kPattern));
    IKdbClientTable& source = run.source->table();
    bool removed = false;
    std::optional<long> last;
    for (auto it = source.rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        if (!equal(run, aid, pattern, row)) continue;
        if (frequency == u"FIRST") {
            source.deleteRow(row.number());
            return true;
        }
        if (frequency == u"ALL") {
            source.deleteRow(row.number());
            removed = true;
        } else {
            last = row.number();
        }
    }
    if (frequency == u"LAST" && last) {
        source.deleteRow(*last);
        removed = true;
    }
    return removed;
}

bool CIaOsAdaptions::replaceRows(CRun& run, const iastring& frequency, IKdbClientRow& aid) {
    KTRACE(run.book);
    CAdaptionPattern& pattern = run.parser->patternOf(run.aid->text(aid, adapt::kPattern));
    if (!(frequency.empty() || frequency == u"FIRST" || frequency == u"ALL" || frequency == u"LAST")) return false;
    CAdaptionDocument& doc = *run.source;
    // The generation pattern's placeholders take the aid row's values; a field the aid
    // leaves out keeps the line's.
    auto replace = [&](IKdbClientRow& row) {
        for (const auto& name : run.parser->patternOf(doc.text(row, adapt::kPattern)).generation.placeholders()) {
            const iastring* value = run.aid->field(aid, name);
            const std::size_t column = doc.column(name);
            if (!value || column == iastring::npos) continue;
            const iastring now = *value, before = row.fieldValue(column);
            run.book.log(u"Replacing " + name + u"=" + quoted(before) + u" by " + quoted(now), __LINE__);
            row.setFieldValue(column, now);
        }
    };
    bool replaced = false;
    std::optional<long> last;
    for (auto it = doc.table().rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        if (!equal(run, aid, pattern, row)) continue;
        if (frequency == u"LAST") {
            last = row.number();
            continue;
        }
        replace(row);
        replaced = true;
        if (frequency == u"FIRST") break;
    }
    if (last) {
        for (auto it = doc.table().rows(); !it->isDone(); it->next())
            if (it->current().number() == *last) {
                replace(it->current());
                replaced = true;
                break;
            }
    }
    return replaced;
}

bool CIaOsAdaptions::findRow(CRun& run, IKdbClientRow& aid) {
    KTRACE(run.book);
    CAdaptionPattern& pattern = run.parser->patternOf(run.aid->text(aid, adapt::kPattern));
    for (auto it = run.source->table().rows(); !it->isDone(); it->next()) {
        if (!equal(run, aid, pattern, it->current())) continue;
        run.book.log(u"Finding row: " + run.source->rowText(it->current()), __LINE__);
        return true;
    }
    return false;
}

bool CIaOsAdaptions::replaceStrings(CRun& run) {
    KTRACE(run.book);
    std::vector<std::pair<iastring, iastring>> replacements;
    for (auto it = run.aid->table().rows(); !it->isDone(); it->next())
        replacements.emplace_back(run.aid->text(it->current(), adapt::kId), run.aid->text(it->current(), adapt::kValue));
    CAdaptionDocument& doc = *run.source;
    const std::size_t line = doc.column(adapt::kLine), lineNew = doc.column(adapt::kLineNew);
    bool changed = false;
    for (auto it = doc.table().rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        const iastring before = line == iastring::npos ? iastring() : row.fieldValue(line);
        iastring after = before;
        for (const auto& [from, to] : replacements)
            if (!from.empty() && after.find(from) != iastring::npos) after = stringSubstituteAll(after, from, to);
        if (lineNew != iastring::npos) row.setFieldValue(lineNew, after);
        if (after == before) continue;
        run.book.log(u"Adapt value of placeholder :LineNew: from " + before + u" to " + after, __LINE__);
        changed = true;
    }
    run.lineNewSet = true;
    return changed;
}

// CHECKIFSTRINGS (wanted) and CHECKIFNOTSTRINGS: "Ignore" rows cut their string out of the
// line, every other row's string is searched in what is left.
bool CIaOsAdaptions::checkStrings(CRun& run, bool wanted) {
    KTRACE(run.book);
    std::vector<std::pair<bool, iastring>> strings;
    for (auto it = run.aid->table().rows(); !it->isDone(); it->next())
        strings.emplace_back(run.aid->text(it->current(), adapt::kPattern) == u"Ignore", run.aid->text(it->current(), adapt::kId));
    CAdaptionDocument& doc = *run.source;
    const std::size_t column = doc.column(adapt::kLine);
    for (auto it = doc.table().rows(); !it->isDone() && column != iastring::npos; it->next()) {
        const iastring& original = it->current().fieldValue(column);
        iastring line = original;
        for (const auto& [ignore, s] : strings) {
            if (s.empty()) continue;  // nothing to cut, and "" would be found in every line
            if (ignore) {
                line = stringSubstituteAll(line, s, u"");
            } else if (line.find(s) != iastring::npos) {
                run.book.log(u"Found value " + quoted(s) + u" in " + quoted(original), __LINE__);
                return wanted;
            }
        }
    }
    return !wanted;
}

void CIaOsAdaptions::write(CRun& run) {
    KTRACE(run.book);
    const iastring target = get(run.map, u"TARGETNAME");
    if (target.empty()) return;
    if (get(run.map, u"TARGETTYPE") == u"TABLE") writeDocumentToTable(run.book, run.kdb, *run.source, target);
    else writeDocumentToFile(run.book, fs(), *run.parser, *run.source, target, run.lineNewSet);
    run.book.log(u"Writing target " + target + u" succeeded.", __LINE__);
}

// ---- checks ----------------------------------------------------------------------------

bool CIaOsAdaptions::checkRowField(const iastring& key, const iastring& value) {
    const iastring k = stringToUpper(key);
    const CColumn* column = kColumns.findKey(k);
    bool (*check)(const iastring&) = column ? column->check : k == u"CASEINSENSITIVE" ? isFlag : nullptr;
    if (!check || check(stringToUpper(value))) return true;
    logBook().log(u"Check of field " + key + u"=" + value + u" failed.", __LINE__);
    return false;
}

iastring CIaOsAdaptions::checkMap(const args_t& map) {
    if (CTableRun::checkMap(map) == u"false") return u"false";
    const iastring text = row_to_iastring(map);
    if (get(map, u"SOURCENAME").empty() && get(map, u"TARGETNAME").empty()) {
        logBook().log(u"No TargetName given. Check of the row " + text + u" failed.", __LINE__);
        return u"false";
    }
    // A search list serves as well as an aid: a row that runs must pass its check.
    if (get(map, u"OPMODE") == u"CHECKIFNOTSTRINGS" && get(map, u"AIDNAME").empty() && get(map, u"SEARCHSTRINGS").empty()) {
        logBook().log(u"No AidName given. Check of the row " + text + u" failed.", __LINE__);
        return u"false";
    }
    return u"true";
}

// ---- script methods --------------------------------------------------------------------

iastring CIaOsAdaptions::evalMap_impl(const args_t& args) {
    if (!enabled()) return u"";
    args_t map = args;
    return evalRowMap(map);
}

iastring CIaOsAdaptions::isValidMap_impl(const args_t& args) {
    if (!enabled()) return u"";
    return checkMap(args);
}

iastring CIaOsAdaptions::getStringFromFile_impl(const iastring& fileName) {
    if (!enabled()) return u"";
    return executeModuleCall([&] {
        CIaIntellyScanner scanner;
        scanner.scanFromFile(fs().toOSPath(fileName), true);
        return scanner.tokensAsString();
    });
}

iastring CIaOsAdaptions::getFileFromString_impl(const iastring& fileName, const iastring& text) {
    if (!enabled()) return u"";
    return executeModuleCall([&] {
        replaceFileContent(fs(), fileName, [&](ISyFileStream& out) { out.putText(text); });
        logBook().log(u"Writing file " + fileName + u" succeeded.", __LINE__);
        return iastring(u"true");
    });
}
