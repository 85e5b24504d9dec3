/*
 * Runs the rows of the adaptions table, each of which edits a text file or a key database table. A
 * row is turned into a map of upper-case keys with defaults filled in. Then adapt reads the source
 * and the aid into documents held as local key database tables and applies the row's OpMode, and
 * write stores the source document in the target. A CRun carries one row's map, parser, documents
 * and local tables, and its destructor drops those tables however the row ends. planRow takes the
 * same path but stops short of writing and compares the document with the target file instead.
 */
#include "osmod/iaxxbadapt.h"

#include <optional>

#include "host/preview.h"
#include "host/textdiff.h"

using adapt::quoted;
using quillon::appendUtf8;
using quillon::fromUtf8;
using quillon::toUtf8;
using quillon::unifiedDiff;

namespace {

// Column checks, each applied to a value already put in upper case. All of them except
// isFileOrTable and isMode accept an empty value, so leaving such a column blank passes its check.
bool isFileOrTable(const iastring& v) { return v == u"TABLE" || v == u"FILE"; }
bool isPlace(const iastring& v) { return v.empty() || v == u"TOP" || v == u"FRONT" || v == u"BOTTOM" || v == u"BACK"; }
bool isFrequency(const iastring& v) { return v.empty() || v == u"FIRST" || v == u"LAST" || v == u"ALL"; }
bool isAlternative(const iastring& v) {
    return v.empty() || v == u"INSERT" || v == u"REMOVE" || v == u"REPLACE" || v == u"FIND" || v == u"SKIP";
}
bool isFlag(const iastring& v) { return v.empty() || v == u"YES" || v == u"TRUE" || v == u"NO" || v == u"FALSE"; }

// A line of the document whose key, value, placeholder or pattern names a password: none
// of its values reaches a log line.
bool secretLine(IKdbClientRow& row) {
    for (std::size_t i = 0; i < row.fieldCount(); ++i)
        if (isSecretName(row.fieldName(i)) || isSecretName(row.fieldValue(i))) return true;
    return false;
}
// Like isFileOrTable, isMode takes no empty value, so a row whose OpMode is blank fails its check.
bool isMode(const iastring& v) {
    return v == u"FIND" || v == u"INSERT" || v == u"REPLACE" || v == u"REMOVE" || v == u"REPLACESTRINGS" ||
           v == u"CHECKIFNOTSTRINGS" || v == u"CHECKIFSTRINGS";
}

// Short names that keep the column list below readable.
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
const CRunPolicy kPolicy{.neverBreaksMode = u"REPLACESTRINGS", .doneResult = u""};
const CTableTraits kTraits{u"tOS_ADAPTIONS", u"adaptions", u"ADAPTIONSDO", u"iaxxbadapt", kColumns, kPolicy};

// A missing key reads as the empty string, so every caller treats an absent field and an empty one
// alike.
iastring get(const args_t& map, const char16_t* key) {
    auto it = map.find(key);
    return it == map.end() ? iastring() : it->second;
}

// Fills the key when it is missing or empty. A field set explicitly to "" counts as unset and gets
// the default.
void setDefault(args_t& map, const char16_t* key, const iastring& value) {
    if (get(map, key).empty()) map[key] = value;
}

bool startsWith(const iastring& text, const char16_t* word) { return stringStartsWith(text, word); }

// Whether a source, aid or target is a table; a type that is neither FILE nor TABLE fails
// the row rather than being taken for one of them.
bool isTable(CModuleLogBook& book, const args_t& map, const char16_t* key) {
    const iastring type = get(map, key);
    // Gives true for TABLE and false for FILE. Anything else, including an empty or missing type,
    // falls through to the log line and the throw.
    if (type == u"TABLE" || type == u"FILE") return type == u"TABLE";
    book.log(iastring(u"Check of field ") + key + u"=" + type + u" failed.", __LINE__);
    throw EIaOsAdaptions();
}

// Row counts in log text; the cast matches long_to_iastring's signed argument.
iastring count(std::size_t n) { return long_to_iastring(static_cast<long long>(n)); }

}  // namespace

// The state of one row while it runs or is previewed. The references point into the caller's
// frame, so a CRun must not outlive the runRow or planRow call that made it.
struct CIaOsAdaptions::CRun {
    CRun(CModuleLogBook& b, IKdbClient& k, args_t& m) : book(b), kdb(k), map(m) {}
    // Runs on every exit from the row, a throw included, so no local table made for the row
    // survives it.
    ~CRun() {
        for (const auto& name : locals) kdb.dropLocalTable(name);
    }
    // Not copyable, so each local table is dropped once only.
    CRun(const CRun&) = delete;
    CRun& operator=(const CRun&) = delete;

    CModuleLogBook& book;
    IKdbClient& kdb;
    args_t& map;
    // Made by adapt before any document is read, because readFile, readTable and newDocument's
    // callers all take their columns from the parser's placeholders.
    std::unique_ptr<CAdaptionParser> parser;
    // Empty until adapt fills them. Later steps (operate, write, planFileTarget) dereference them,
    // so they run only after adapt has set both.
    std::optional<CAdaptionDocument> source, aid;
    iastringlist locals;      // the row's local tables, dropped when it ends
    bool lineNewSet = false;  // REPLACESTRINGS gave every row its :LineNew:
};

CIaOsAdaptions::CIaOsAdaptions() : CTableClass(kTraits) {}

// ---- the table run ---------------------------------------------------------------------

iastring CIaOsAdaptions::runTableMode(const char16_t* mode, const char16_t* signature, const args_t& args) {
    // Resetting the counter makes the Row[n] numbers in the log start at 1 for each run. The mode
    // is kept because planRow is not handed it.
    m_rowCounter = 0;
    m_callMode = mode;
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
    // The split markers are defaulted only as a pair: a row that sets one of them keeps the other
    // empty.
    if (get(map, u"SPLITBEGIN").empty() && get(map, u"SPLITEND").empty()) {
        map[u"SPLITBEGIN"] = u"%BOL%";
        map[u"SPLITEND"] = u"%EOL%";
    }
    setDefault(map, u"TARGETTYPE", u"FILE");
    setDefault(map, u"SOURCENAME", get(map, u"TARGETNAME"));
    // Example: a row with only TargetName=/etc/x ends with SOURCENAME=/etc/x and, since source and
    // target are now the same, SOURCETYPE takes TARGETTYPE's FILE. With TargetType TABLE it would
    // take TABLE. With a different SourceName it is FILE.
    setDefault(map, u"SOURCETYPE", get(map, u"SOURCENAME") == get(map, u"TARGETNAME") ? get(map, u"TARGETTYPE") : u"FILE");
    setDefault(map, u"AIDTYPE", u"TABLE");
    return map;
}

CTableRun::CRowOutcome CIaOsAdaptions::runRow(IKdbClientRow& row, const iastring& opmode) {
    CModuleLogBook& book = logBook();
    KTRACE_SECTION_HERE(book);
    args_t map = startRow(row, opmode);
    // A false condition ends the row before any document is read, and it counts as not failed.
    if (conditionFalse(map)) return {u"", false};
    // CHECKTABLE only evaluates the map; it reads and writes nothing.
    if (opmode == u"CHECKTABLE") {
        evalRowMap(map);
        return {u"", false};
    }

    CRun run(book, getKeyDBClient(), map);
    bool failed = false;
    try {
        const iastring mode = get(map, u"OPMODE");
        // With OpMode REPLACESTRINGS, nothing replaced fails the row only when the run itself was
        // called as REPLACESTRINGS. Inside ADAPTIONSDO it is logged and the row still passes.
        if (adapt(run)) {
            book.log(u"Checking/Adapting succeeded.", __LINE__);
        } else if (mode == u"REPLACESTRINGS") {
            book.log(u"Nothing replaced.", __LINE__);
            failed = opmode == u"REPLACESTRINGS";
        } else {
            book.log(u"Checking/Adapting failed.", __LINE__);
            failed = true;
        }
        // The target is written after a failed check too. Only a throw from adapt skips the write.
        // A bad TargetType throws from isTable here and is caught below.
        write(run);
    } catch (const EQuillonException& e) {
        // The reason in the OS's or the key database's words (a missing file, a full disk),
        // on a line of its own: the one-line report of the failure names it.
        book.log(u"Row[" + long_to_iastring(m_rowCounter) + u"] failed:", __LINE__);
        book.log(e.getText(), __LINE__);
        failed = true;
    } catch (...) {
        failed = true;  // already reported where it was raised
    }
    return {u"", failed};
}

args_t CIaOsAdaptions::startRow(IKdbClientRow& row, const iastring& opmode) {
    // Counted before the condition is looked at, so skipped rows keep the numbering in step with
    // the table.
    ++m_rowCounter;
    args_t map = adaptionMap(row);
    // evalTable checks each row as it stands: its own OpMode, not the word of the run.
    if (opmode != u"ADAPTIONSDO" && opmode != u"CHECKTABLE") map[u"OPMODE"] = opmode;
    if (!conditionFalse(map))
        logBook().log(u"Proceeding Row[" + long_to_iastring(m_rowCounter) + u"] " + row_to_iastring(map), __LINE__);
    return map;
}

// The preview does all a run does up to the writing, on documents in memory, and compares
// what it would write with what the target holds.
CPlan CIaOsAdaptions::planRow(IKdbClientRow& row, args_t& engineMap) {
    (void)engineMap;  // the class converts its rows itself
    CModuleLogBook& book = logBook();
    args_t map = startRow(row, m_callMode);
    const iastring mode = get(map, u"OPMODE"), target = get(map, u"TARGETNAME");
    // A row without a target is reported under its source name, the object it only checks.
    const iastring object = target.empty() ? get(map, u"SOURCENAME") : target;
    if (conditionFalse(map)) return plan(CPlan::IN_SYNC, mode, object, u"skipped: the condition is false");
    if (m_callMode == u"CHECKTABLE") {
        if (checkMap(map) == u"true") return plan(CPlan::IN_SYNC, m_callMode, object, u"checked");
        return plan(CPlan::FAIL, m_callMode, object, u"the row fails its check (see the log)");
    }
    CRun run(book, getKeyDBClient(), map);
    try {
        // This mirrors runRow's outcome rules. A REPLACESTRINGS row that replaced nothing goes on
        // to plan its write, unless the run was called as REPLACESTRINGS.
        if (!adapt(run)) {
            if (mode != u"REPLACESTRINGS") return plan(CPlan::FAIL, mode, object, u"Checking/Adapting failed (see the log)");
            if (m_callMode == u"REPLACESTRINGS") return plan(CPlan::FAIL, mode, object, u"nothing to replace");
        }
        if (target.empty()) return plan(CPlan::IN_SYNC, mode, object, u"checked; nothing is written");
        // A table target is reported as a change without comparing contents; only file targets are
        // diffed.
        if (isTable(book, map, u"TARGETTYPE"))
            return plan(CPlan::CHANGE, mode, target, u"would write the document to the table");
        return planFileTarget(run, mode, target);
    } catch (const EQuillonException& e) {
        return plan(CPlan::FAIL, mode, object, e.getText());
    } catch (...) {
        return plan(CPlan::FAIL, mode, object, u"the row fails (see the log)");
    }
}

CPlan CIaOsAdaptions::planFileTarget(CRun& run, const iastring& mode, const iastring& target) {
    KTRACE(run.book);
    std::string after;
    std::size_t lines = 0;
    // Builds the text the write would produce, one line and one newline per generated line,
    // counting lines for the report.
    generateLines(*run.parser, *run.source, run.lineNewSet, [&](std::string_view line) {
        after += line;
        after += '\n';
        ++lines;
    });
    std::string before;
    const bool exists = fs().exists(*fs().makePath(target));
    if (exists) {
        CIaIntellyScanner scanner;
        // The current file is read whole, as it stands, to compare byte for byte with the
        // generated text.
        scanner.scanFromFile(fs().toOSPath(target), true);
        before = toUtf8(scanner.tokensAsString());
    } else {
        const iastring::size_type slash = target.rfind(u'/');
        // The parent directory of a new file: "/etc/hosts" gives "/etc", "/hosts" gives "/", and
        // "hosts" gives ".". A missing parent fails the plan instead of planning a file that could
        // not be created.
        const iastring dir = slash == iastring::npos ? iastring(u".") : slash == 0 ? iastring(u"/") : target.substr(0, slash);
        if (!fs().exists(*fs().makePath(dir), NT_DIRECTORY))
            return plan(CPlan::FAIL, mode, target, u"the directory " + dir + u" does not exist");
    }
    // An unchanged existing file is in sync. A file that does not exist is always a change, even
    // when the generated text is empty.
    if (exists && before == after) return plan(CPlan::IN_SYNC, mode, target, u"the file has this content");
    iastring details = (exists ? u"would write " : u"would create it with ") + long_to_iastring(static_cast<long long>(lines)) + u" lines";
    if (CMoObjects::getPreview().diffs()) {
        // A line that names a password, or that a pattern reads into a placeholder named so,
        // is shown as "*...".
        CAdaptionParser& parser = *run.parser;
        // The line is also hidden when a pattern matches it and a password-named placeholder takes
        // a non-empty piece; an empty piece reveals nothing.
        auto hidden = [&](std::string_view line) {
            const iastring text = fromUtf8(line);
            if (isSecretName(text)) return true;
            const CAdaptionPattern* p = parser.matchLine(text + u"\n");
            if (!p) return false;
            const auto& elements = p->parse.patternElements();
            const iastringlist& pieces = p->parse.stringTokens();
            for (std::size_t e = 0; e < elements.size() && e < pieces.size(); ++e)
                if (elements[e].tokenSetID() == CIaTokenSetIDs::csPLACEHOLDER && isSecretName(elements[e].value()) &&
                    !pieces[e].empty())
                    return true;
            return false;
        };
        // The diff is labelled with the target's name. The hidden predicate decides, line by line,
        // which lines are masked.
        std::string diff = unifiedDiff(before, after, toUtf8(target), hidden);
        if (!diff.empty()) diff.pop_back();  // the plan's line ends it
        details += u"\n" + fromUtf8(diff);
    }
    return plan(CPlan::CHANGE, mode, target, details);
}

bool CIaOsAdaptions::adapt(CRun& run) {
    KTRACE(run.book);
    const args_t& map = run.map;
    // The parser must be built first: the document readers take their columns from its
    // placeholders.
    run.parser = std::make_unique<CAdaptionParser>(run.book, map);
    const iastring sourceName = get(map, u"SOURCENAME"), aidName = get(map, u"AIDNAME");
    if (!sourceName.empty()) {
        // A source type other than FILE or TABLE throws from isTable before anything is read.
        run.source = isTable(run.book, map, u"SOURCETYPE") ? readTable(run, sourceName) : readFile(run, sourceName, u"source");
        run.book.log(u"Reading source " + sourceName + u" succeeded.", __LINE__);
    } else {
        // Without a source, the row works on an empty document with the same columns a read file
        // would have, so operations such as INSERT still have somewhere to put rows.
        iastringlist columns{adapt::kPattern};
        columns.insert(columns.end(), run.parser->placeholders().begin(), run.parser->placeholders().end());
        run.source = newDocument(run, columns);
    }
    if (!aidName.empty()) {
        run.aid = isTable(run.book, map, u"AIDTYPE") ? readTable(run, aidName) : readFile(run, aidName, u"aid");
        run.book.log(u"Reading aid " + aidName + u" succeeded.", __LINE__);
    } else {
        // Without an aid, the IgnoreStrings and SearchStrings fields are turned into the aid
        // document.
        run.aid = searchList(run);
    }
    return operate(run, get(map, u"OPMODE"), get(map, u"OPALTERNATIVE"), get(map, u"OPPLACE"), get(map, u"OPFREQUENCY"));
}

// ---- documents -----------------------------------------------------------------------

CAdaptionDocument CIaOsAdaptions::newDocument(CRun& run, const iastringlist& columns) {
    // The counter is not reset per row, so each local table in this object's life gets its own
    // name, and the name is recorded so CRun's destructor drops it.
    const iastring name = u"tOS_ADAPTIONSLOCAL" + long_to_iastring(++m_localTables);
    CAdaptionDocument doc(run.kdb.createLocalTable(name, columns));
    run.locals.push_back(name);
    return doc;
}

CAdaptionDocument CIaOsAdaptions::readFile(CRun& run, const iastring& name, const char16_t* what) {
    KTRACE(run.book);
    CAdaptionParser& parser = *run.parser;
    CIaIntellyScanner scanner;
    // The scanner is prepared by the parser before the file is scanned.
    parser.prepare(scanner);
    scanner.scanFromFile(fs().toOSPath(name), false);

    // The Pattern column comes first, so cells[0] below is always the matched pattern's text.
    iastringlist columns{adapt::kPattern};
    columns.insert(columns.end(), parser.placeholders().begin(), parser.placeholders().end());
    CAdaptionDocument doc = newDocument(run, columns);
    // Each pattern's placeholders as (element, column) pairs and its texts, made once: the
    // lines stay UTF-8 bytes from the file to the document.
    struct Binding {
        std::vector<std::pair<std::size_t, std::size_t>> columns;
        std::string text, logText;
        bool secret = false;  // a placeholder named like a password
    };
    // Keyed by the pattern's address, so the per-line lookup below costs no re-parse of the
    // pattern.
    std::map<const CAdaptionPattern*, Binding> bindings;
    for (auto& p : parser.patterns()) {
        Binding& b = bindings[&p];
        const auto& elements = p.parse.patternElements();
        for (std::size_t e = 0; e < elements.size(); ++e)
            if (elements[e].tokenSetID() == CIaTokenSetIDs::csPLACEHOLDER) {
                b.columns.emplace_back(e, doc.column(elements[e].value()));
                b.secret = b.secret || isSecretName(elements[e].value());
            }
        b.text = toUtf8(p.parse.text());
        b.logText = toUtf8(u" " + adapt::kPattern + u"=" + adapt::newlineToEol(p.parse.text()));
    }
    std::vector<std::string> names;
    for (const auto& c : columns) names.push_back(toUtf8(c));

    CRowLog analysis(run.book, u"Analysing file :");
    std::vector<std::string_view> cells(columns.size());
    std::size_t lines = 0, unmatched = 0;
    std::string_view token;
    const CAdaptionPattern* last = nullptr;
    // Each token the scanner yields is one line of the file. Lines are matched to a pattern in
    // turn, and unmatched ones are only counted.
    while (scanner.nextTokenBytes(token)) {
        ++lines;
        CAdaptionPattern* p = parser.matchLine(token);
        if (!p) {
            ++unmatched;
            continue;
        }
        // Cells are cleared per line, so a column this pattern has no placeholder for stays empty
        // rather than keeping the previous line's value.
        for (auto& c : cells) c = {};
        const Binding& binding = bindings[p];
        cells[0] = binding.text;
        const auto& pieces = p->parse.bytePieces();
        std::string& text = analysis.line();
        // The pattern is named where it changes: most lines of a file share one.
        if (p != last) text += binding.logText;
        last = p;
        // One password-named placeholder in the pattern, or a password-like word anywhere in the
        // line, masks every non-empty value of the line in the log.
        const bool secret = binding.secret || isSecretName(token);
        for (const auto& [element, column] : binding.columns) {
            cells[column] = pieces[element];
            text += ' ';
            text += names[column];
            text += '=';
            if (secret && !pieces[element].empty()) text += "*...";
            else text += pieces[element];
        }
        analysis.endLine();
        // The cells are appended as UTF-8 bytes, with no conversion to text on the way.
        doc.table().appendRowBytes(cells);
    }
    analysis.flush();
    // Lines no pattern matches are not part of the document, so they are not written back:
    // say so, so that the author of the patterns sees it.
    if (unmatched)
        run.book.log(u"Reading " + iastring(what) + u" " + name + u": " + count(unmatched) + u" of " + count(lines) +
                         u" lines matched no adaption pattern and are left out of the document.",
                     __LINE__);
    // Nor is text outside the lines SplitBegin and SplitEnd mark.
    if (const std::size_t skipped = scanner.skippedBytes())
        run.book.log(u"Reading " + iastring(what) + u" " + name + u": " + count(skipped) +
                         u" bytes outside the lines SplitBegin and SplitEnd mark are left out of the document.",
                     __LINE__);
    return doc;
}

CAdaptionDocument CIaOsAdaptions::readTable(CRun& run, const iastring& name) {
    KTRACE(run.book);
    CIaRef<IKdbClientTable> table = run.kdb.getTable(name);
    // The column order is Pattern, then the parser's placeholders, then any of the table's own
    // columns not yet listed, each name once.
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
            // The Pattern field is stored with EOL markers turned back into newlines, the form
            // readFile stores.
            fields[row.fieldName(i)] = row.fieldName(i) == adapt::kPattern ? adapt::eolToNewline(v) : v;
        }
        doc.table().insertRow(fields);
        const bool secret = adapt::secretRow(fields);
        iastring text;
        for (const auto& [k, v] : fields) {
            // Fields marked NOT_NEEDED are left out of the log line, though they stay in the
            // document.
            if (v == adapt::kNotNeeded) continue;
            text += u" " + k + u"=" + adapt::shownField(secret, k, v);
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
    // Split on PatternDefinitionsSeparator, "_OR_" by default. Example: IgnoreStrings "a_OR_b"
    // gives the rows Ignore/a and Ignore/b, ahead of all Search rows.
    for (const auto& s : stringSplit(get(run.map, u"IGNORESTRINGS"), separator)) doc.table().appendRow({u"Ignore", s});
    for (const auto& s : stringSplit(get(run.map, u"SEARCHSTRINGS"), separator)) doc.table().appendRow({u"Search", s});
    return doc;
}

// ---- operations ------------------------------------------------------------------------

bool CIaOsAdaptions::operate(CRun& run, const iastring& mode, const iastring& alternative, const iastring& place,
                             const iastring& frequency) {
    KTRACE(run.book);
    // The three string modes work on the whole document at once. Every other mode goes through the
    // aid one row at a time.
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
    // Modes match by prefix, so any mode beginning with INSERT, REPLACE, REMOVE or FIND takes that
    // branch.
    if (startsWith(mode, u"INSERT")) {
        insertRow(run, place, aid);
        // An insert cannot fail: it always counts as done, and its alternative is never used.
        return true;
    } else if (startsWith(mode, u"REPLACE")) {
        done = replaceRows(run, frequency, aid);
    } else if (startsWith(mode, u"REMOVE")) {
        done = removeRows(run, frequency, aid);
    } else if (startsWith(mode, u"FIND")) {
        done = findRow(run, aid);
    } else {
        // An empty mode gives false, and this ends the fallback chain. Example: REPLACE with
        // OpAlternative INSERT inserts the aid row when no line matches. With no OpAlternative,
        // the unmatched row is reported as failed.
        return !mode.empty();  // SKIP and the like: nothing to do, done
    }
    if (done) return true;
    // The alternative is tried with an empty alternative of its own, so at most one fallback runs
    // per aid row. An alternative naming TEMPLATE runs over the whole aid again instead of this
    // row.
    if (alternative.find(u"TEMPLATE") != iastring::npos) return operate(run, alternative, u"", place, frequency);
    return lineOperation(run, alternative, u"", place, frequency, aid);
}

void CIaOsAdaptions::insertRow(CRun& run, const iastring& place, IKdbClientRow& aid) {
    KTRACE(run.book);
    const args_t fields = run.aid->fields(aid);
    iastring text = u"Inserting Row :";
    const bool secret = adapt::secretRow(fields);
    for (const auto& [k, v] : fields) text += u" " + k + u"=" + quoted(adapt::shownField(secret, k, v));
    run.book.log(text, __LINE__);
    // TOP and FRONT put the row first. BOTTOM, BACK and an empty OpPlace all append it.
    if (place == u"TOP" || place == u"FRONT") run.source->table().insertRowFirst(fields);
    else run.source->table().insertRow(fields);
}

// What an aid row asks of a source row to be the same line, worked out once per aid row.
// Values are compared in their UTF-8 bytes where that gives the answer of the text.
struct CIaOsAdaptions::CEquation {
    // The pattern is the one the aid row's Pattern field names. It is compared later by address,
    // not by text.
    CEquation(CRun& run, IKdbClientRow& aid) : pattern(&run.parser->patternOf(run.aid->text(aid, adapt::kPattern))) {
        patternColumn = run.source->column(adapt::kPattern);
        asText = run.parser->caseInsensitive();
        for (const auto& name : pattern->equivalence) {
            const iastring value = run.aid->text(aid, name);
            // Bytes stop being enough when case must be ignored or when a value has a lone
            // surrogate. Then every term is compared as text.
            asText = asText || quillon::hasLoneSurrogate(value);
            terms.push_back({name, value, toUtf8(value), run.source->column(name)});
        }
    }
    struct Term {
        iastring name, aidValue;
        std::string aidBytes;
        // An aid placeholder the source has no column for compares as empty.
        std::size_t column;  // in the source, npos when it has none
    };
    CAdaptionPattern* pattern;
    std::size_t patternColumn;
    bool asText;
    std::vector<Term> terms;
};

// The rows describe the same line: the same adaption pattern, and equal values (ignoring
// case with PatternCaseInsensitive YES) in every placeholder of its equivalence relation.
bool CIaOsAdaptions::equal(CRun& run, const CEquation& eq, IKdbClientRow& source) {
    static const std::string notNeeded = toUtf8(adapt::kNotNeeded);
    std::string scratch;
    auto value = [&](std::size_t column) -> std::string_view {
        // A missing column and the NOT_NEEDED marker both read as empty, so an aid value of ""
        // matches either one.
        if (column == iastring::npos) return {};
        const std::string_view v = source.fieldBytes(column, scratch);
        return v == notNeeded ? std::string_view() : v;
    };
    // A source row with no Pattern column, or an empty one, counts as the parser's empty pattern.
    // Any other row gets the pattern its stored text names.
    CAdaptionPattern& pattern = eq.patternColumn == iastring::npos || value(eq.patternColumn).empty()
                                    ? run.parser->patternOf(iastring())
                                    : run.source->patternOf(*run.parser, source);
    // Different patterns mean different lines, before any value is looked at.
    if (&pattern != eq.pattern) return false;
    for (const auto& term : eq.terms) {
        if (!eq.asText) {
            if (term.aidBytes != value(term.column)) return false;
            continue;
        }
        const iastring s = fromUtf8(value(term.column));
        if (run.parser->caseInsensitive() ? !stringEqualsNoCase(term.aidValue, s) : term.aidValue != s) return false;
    }
    // The log line is built only for a match. Its values are masked if the source row, a
    // placeholder name or an aid value looks like a password.
    bool secret = secretLine(source);
    for (const auto& term : eq.terms) secret = secret || isSecretName(term.name) || isSecretName(term.aidValue);
    iastring values;
    for (const auto& term : eq.terms)
        values += (values.empty() ? u"" : u" ") + quoted(secret ? u"*..." : term.aidValue) + u"==" +
                  quoted(secret ? u"*..." : fromUtf8(value(term.column)));
    run.book.log(u"Equation of " + stringJoin(eq.pattern->equivalence, u" ") + u" succeeded. " + values, __LINE__);
    return true;
}

bool CIaOsAdaptions::removeRows(CRun& run, const iastring& frequency, IKdbClientRow& aid) {
    KTRACE(run.book);
    const CEquation eq(run, aid);
    IKdbClientTable& source = run.source->table();
    bool removed = false;
    std::optional<long> last;
    for (auto it = source.rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        if (!equal(run, eq, row)) continue;
        // FIRST returns straight after its one deletion, so the iteration goes no further.
        if (frequency == u"FIRST") {
            source.deleteRow(row.number());
            return true;
        }
        if (frequency == u"ALL") {
            source.deleteRow(row.number());
            removed = true;
        } else {
            // Only the last match's row number is kept, and it is deleted after the loop.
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
    const CEquation eq(run, aid);
    // An empty OpFrequency is accepted and acts like ALL, replacing every match. Any other unknown
    // word fails the row, so its alternative gets a turn.
    if (!(frequency.empty() || frequency == u"FIRST" || frequency == u"ALL" || frequency == u"LAST")) return false;
    CAdaptionDocument& doc = *run.source;
    // The generation pattern's placeholders take the aid row's values; a field the aid
    // leaves out keeps the line's.
    const bool secretAid = adapt::secretRow(run.aid->fields(aid));
    auto replace = [&](IKdbClientRow& row) {
        const bool secretRow = secretAid || secretLine(row);
        // The placeholders come from the matched line's own generation pattern. A field the aid
        // does not give, or that the document has no column for, is left as it is.
        for (const auto& name : run.parser->patternOf(doc.text(row, adapt::kPattern)).generation.placeholders()) {
            const iastring* value = run.aid->field(aid, name);
            const std::size_t column = doc.column(name);
            if (!value || column == iastring::npos) continue;
            const iastring now = *value, before = row.fieldValue(column);
            const bool secret = secretRow || isSecretName(name) || isSecretName(before) || isSecretName(now);
            run.book.log(u"Replacing " + name + u"=" + quoted(secret ? u"*..." : before) + u" by " + quoted(secret ? u"*..." : now),
                         __LINE__);
            row.setFieldValue(column, now);
        }
    };
    bool replaced = false;
    std::optional<long> last;
    for (auto it = doc.table().rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        if (!equal(run, eq, row)) continue;
        // For LAST the matches are only noted. The second loop below finds the last one again by
        // its row number and replaces it there.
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
    const CEquation eq(run, aid);
    for (auto it = run.source->table().rows(); !it->isDone(); it->next()) {
        if (!equal(run, eq, it->current())) continue;
        // The first matching row is enough; later matches are not looked for.
        run.book.log(u"Finding row: " + run.source->rowText(it->current()), __LINE__);
        return true;
    }
    return false;
}

bool CIaOsAdaptions::replaceStrings(CRun& run) {
    KTRACE(run.book);
    // The lines are replaced in their UTF-8 bytes. A string with a lone surrogate has no
    // bytes that match only where its text does: such a set is replaced as text.
    std::vector<std::pair<std::string, std::string>> replacements;
    std::vector<std::pair<iastring, iastring>> textReplacements;
    bool asText = false;
    // Each aid row gives one pair: its Id is replaced by its Value.
    for (auto it = run.aid->table().rows(); !it->isDone(); it->next()) {
        const iastring from = run.aid->text(it->current(), adapt::kId), to = run.aid->text(it->current(), adapt::kValue);
        asText = asText || quillon::hasLoneSurrogate(from);
        replacements.emplace_back(toUtf8(from), toUtf8(to));
        textReplacements.emplace_back(from, to);
    }
    CAdaptionDocument& doc = *run.source;
    const std::size_t line = doc.column(adapt::kLine), lineNew = doc.column(adapt::kLineNew);
    bool changed = false;
    std::string after, next, scratch;
    CRowLog adapted(run.book, u"");
    for (auto it = doc.table().rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        // A document without a Line column gives every row an empty line to work on.
        const std::string_view before = line == iastring::npos ? std::string_view() : row.fieldBytes(line, scratch);
        after.assign(before);
        if (asText) {
            iastring text = fromUtf8(before);
            for (const auto& [from, to] : textReplacements)
                if (!from.empty() && text.find(from) != iastring::npos) text = stringSubstituteAll(text, from, to);
            after = toUtf8(text);
        } else {
            for (const auto& [from, to] : replacements)
                if (stringSubstituteAll(next, after, from, to)) after.swap(next);
        }
        const bool same = after == before;
        if (same) {
            // An unchanged line is still copied to LineNew, so every row has a LineNew when the
            // file is generated.
            if (lineNew != iastring::npos) row.setFieldBytes(lineNew, before);
            continue;
        }
        std::string& text = adapted.line();
        text.append("Adapt value of placeholder :LineNew: from ").append(adapt::shown(before)).append(" to ").append(adapt::shown(std::string_view(after)));
        adapted.endLine();
        if (lineNew != iastring::npos) row.setFieldBytes(lineNew, after);
        changed = true;
    }
    adapted.flush();
    // Set whether or not anything changed, so the write takes LineNew for every row.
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
        // Ignore rows cut their string out in aid order. An ignore listed after a search row
        // therefore does not affect that search. Example: the line "password=x" with Ignore
        // "password" before Search "pass" leaves "=x", and nothing is found.
        for (const auto& [ignore, s] : strings) {
            if (s.empty()) continue;  // nothing to cut, and "" would be found in every line
            if (ignore) {
                line = stringSubstituteAll(line, s, u"");
            } else if (line.find(s) != iastring::npos) {
                run.book.log(u"Found value " + quoted(s) + u" in " + quoted(adapt::shown(original)), __LINE__);
                // The first string found decides: it answers wanted, i.e. true for CHECKIFSTRINGS
                // and false for CHECKIFNOTSTRINGS.
                return wanted;
            }
        }
    }
    // Nothing was found, or the document has no Line column. Either way the check gives the
    // opposite of wanted.
    return !wanted;
}

void CIaOsAdaptions::write(CRun& run) {
    KTRACE(run.book);
    const iastring target = get(run.map, u"TARGETNAME");
    // A row without a target only checks; its documents are thrown away with the CRun.
    if (target.empty()) return;
    if (isTable(run.book, run.map, u"TARGETTYPE")) writeDocumentToTable(run.book, run.kdb, *run.source, target);
    else writeDocumentToFile(run.book, fs(), *run.parser, *run.source, target, run.lineNewSet);
    run.book.log(u"Writing target " + target + u" succeeded.", __LINE__);
}

// ---- checks ----------------------------------------------------------------------------

bool CIaOsAdaptions::checkRowField(const iastring& key, const iastring& value) {
    const iastring k = stringToUpper(key);
    const CColumn* column = kColumns.findKey(k);
    // Field names are matched without regard to case. CASEINSENSITIVE is checked as a flag, and
    // any other unknown field passes.
    bool (*check)(const iastring&) = column ? column->check : k == u"CASEINSENSITIVE" ? isFlag : nullptr;
    if (!check || check(stringToUpper(value))) return true;
    logBook().log(u"Check of field " + key + u"=" + value + u" failed.", __LINE__);
    return false;
}

iastring CIaOsAdaptions::checkMap(const args_t& map) {
    // The base checks run first; a failure there ends the check before this class's own rules
    // apply.
    if (CTableRun::checkMap(map) == u"false") return u"false";
    const iastring text = row_to_iastring(map);
    // A row needs a source or a target to work on.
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
    // The map is copied because evalRowMap may change the map it is given.
    args_t map = args;
    return evalRowMap(map);
}

iastring CIaOsAdaptions::isValidMap_impl(const args_t& args) {
    if (!enabled()) return u"";
    return checkMap(args);
}

iastring CIaOsAdaptions::getStringFromFile_impl(const iastring& fileName) {
    if (!enabled()) return u"";
    // Reads the whole file as one string. A failure is handled by executeModuleCall.
    return executeModuleCall([&] {
        CIaIntellyScanner scanner;
        scanner.scanFromFile(fs().toOSPath(fileName), true);
        return scanner.tokensAsString();
    });
}

iastring CIaOsAdaptions::getFileFromString_impl(const iastring& fileName, const iastring& text) {
    if (!enabled()) return u"";
    return executeModuleCall([&] {
        // The file's content is replaced by the text. "true" is given only when no exception left
        // the write.
        replaceFileContent(fs(), fileName, [&](ISyFileStream& out) { out.putText(text); });
        logBook().log(u"Writing file " + fileName + u" succeeded.", __LINE__);
        return iastring(u"true");
    });
}
