/*
 * Runs a key-database table row by row for a module class. CColumns maps the row's field names to
 * the class's known columns, and the result is cached per list of field names in a CRowLayout.
 * processTable opens the table, applies an optional WHERE, and then either hands the whole
 * selection to runWholeTable or walks it row by row: each row is checked for NUL, turned into an
 * argument map, run by doRow or evalRowMap, and its changed values are written back. The
 * CRunPolicy in the traits decides which results stick, when a failure breaks the run and how the
 * summary is shown. Failures close the transaction with flag 1 and end through fail().
 */
#include "osmod/tableengine.h"

namespace {
// This placeholder marks a cell waiting for a value from the run; writeBackRow replaces it only
// with a non-empty value.
const iastring kNeeded = u"value(NEEDED)";
}  // namespace

CColumns::CColumns(std::initializer_list<CColumn> columns, bool anyCase) : m_columns(columns), m_anyCase(anyCase) {
    // The keys are computed once and kept index-aligned with m_columns for findKey, layoutOf and
    // rowTarget.
    for (const auto& c : m_columns) m_keys.push_back(c.mapKey());
}

// The first column whose name matches wins; when m_anyCase is set, case is ignored.
const CColumn* CColumns::find(const iastring& fieldName) const {
    for (std::size_t i = 0; i < m_columns.size(); ++i)
        if (m_anyCase ? stringEqualsNoCase(fieldName, m_columns[i].name) : fieldName == m_columns[i].name)
            return &m_columns[i];
    return nullptr;
}

const CRowLayout& CColumns::layoutOf(IKdbClientRow& row, CRowLayout& layout) const {
    const std::size_t n = row.fieldCount();
    // The cached layout is reused when it has the same number of field names and each compares
    // equal by quillon::sameText; otherwise it is rebuilt from scratch.
    bool same = layout.made && layout.names.size() == n;
    for (std::size_t i = 0; i < n && same; ++i) same = quillon::sameText(layout.names[i], row.fieldName(i));
    if (same) return layout;
    layout = CRowLayout{};
    layout.made = true;
    for (std::size_t i = 0; i < n; ++i) {
        layout.names.push_back(row.fieldName(i));
        layout.columns.push_back(find(row.fieldName(i)));
        layout.keys.push_back(layout.columns.back() ? layout.columns.back()->mapKey() : iastring());
    }
    // The target is the first declared column that is neither CONDITION nor OPMODE, whether or not
    // the row has that field.
    for (std::size_t i = 0; i < m_columns.size() && !layout.target; ++i)
        if (m_keys[i] != u"CONDITION" && m_keys[i] != u"OPMODE") layout.target = &m_columns[i];
    for (std::size_t i = 0; i < n; ++i) {
        if (!layout.columns[i]) continue;
        // If two fields map to CONDITION, the last one counts; for OPMODE the first counts; for
        // the target the last one found counts.
        if (layout.keys[i] == u"CONDITION") layout.condition = i;
        else if (layout.keys[i] == u"OPMODE" && layout.opmode == CRowLayout::kNone) layout.opmode = i;
        else if (layout.columns[i] == layout.target) layout.targetAt = i;
    }
    return layout;
}

const CColumn* CColumns::findKey(const iastring& key) const {
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == key) return &m_columns[i];
    return nullptr;
}

CIaRef<IKdbClientTable> CTableRun::getTable() { return CMoObjects::getKeyDBClient().getTable(m_traits.tableName); }

bool CTableRun::conditionFalse(const args_t& map) {
    // Only the exact texts "NO" and "FALSE" count, so callers upper-case the condition first, as
    // rowToMap does.
    iastring c = value(map, u"CONDITION");
    return c == u"NO" || c == u"FALSE";
}

args_t CTableRun::rowToMap(IKdbClientRow& row) {
    CModuleLogBook& book = runLogBook();
    KTRACE_SECTION(book, m_traits.sourceFile, u"args_t CTableRun::rowToMap(IKdbClientRow& row)");
    const CRowLayout& fields = layout(row);
    args_t map;
    for (std::size_t i = 0; i < fields.columns.size(); ++i) {
        const CColumn* column = fields.columns[i];
        if (!column) continue;
        const iastring& key = fields.keys[i];
        // CONDITION and OPMODE are always upper-cased, so later comparisons against "FALSE" or a
        // mode name ignore case.
        bool upper = column->kind == CColumn::UPPER || key == u"CONDITION" || key == u"OPMODE";
        // When two fields map to the same key, the later field overwrites the earlier one.
        map[key] = upper ? stringToUpper(row.fieldValue(i)) : row.fieldValue(i);
    }
    bool filled = false;
    for (const auto& [k, v] : map) filled |= !v.empty();
    // A row whose known values are all empty, or whose condition is NO or FALSE, is logged and
    // forced to CONDITION "FALSE". mapDefaults runs afterwards, so defaults cannot make an empty
    // row count as filled.
    if (!filled || conditionFalse(map)) {
        book.log(row_to_iastring(map), __LINE__);
        map[u"CONDITION"] = u"FALSE";
    }
    mapDefaults(map);
    return map;
}

// The system takes names up to their first NUL: "victim\0.bak" would act on "victim". A row
// whose condition is false is skipped whatever it holds.
void CTableRun::refuseNul(IKdbClientRow& row) {
    const CRowLayout& fields = layout(row);
    std::size_t at = 0;
    while (at < fields.columns.size() && (!fields.columns[at] || row.fieldValue(at).find(u'\0') == iastring::npos)) ++at;
    if (at == fields.columns.size()) return;
    const iastring nul(1, u'\0');
    args_t shown;
    for (std::size_t i = 0; i < fields.columns.size(); ++i)
        if (fields.columns[i]) shown[fields.keys[i]] = stringSubstituteAll(row.fieldValue(i), nul, u"\\0");
    const iastring& field = fields.keys[at];
    // The condition is read from the substituted map and upper-cased here because rowToMap has not
    // run yet.
    if (conditionFalse({{u"CONDITION", stringToUpper(value(shown, u"CONDITION"))}})) return;
    message(u"osmod.entryHoldsNul", KIND_ERROR, {row_to_iastring(shown), field, shown[field]}, __LINE__);
    fail();
}

void CTableRun::message(std::u16string_view id, int kind, iastringlist params, int line) {
    CModuleLogBook& book = runLogBook();
    // The parameters are set immediately before the message so that they belong to it.
    book.setParameters(std::move(params));
    book.message(id, kind, line);
}

[[noreturn]] void CTableRun::failRun(const iastring& first, const iastring& opmode) {
    message(areaId(u"failed"), KIND_ERROR, {first, opmode}, __LINE__);
    // The transaction is closed as failed before fail(), so the failure message ends up in a
    // failed transaction.
    runTransactions().closeTransaction(1);
    fail();
}

void CTableRun::tableMessage(const iastring& id, int kind, const CIaRef<IKdbClientTable>& table, const iastring& opmode,
                             int line) {
    CModuleLogBook& book = runLogBook();
    book.clearParameters();
    book.addStreamedParameter(tableStreamedText(table, u""));
    book.addParameter(opmode);
    book.message(id, kind, line);
}

[[noreturn]] void CTableRun::failRun(const CIaRef<IKdbClientTable>& table, const iastring& opmode) {
    tableMessage(areaId(u"failed"), KIND_ERROR, table, opmode, __LINE__);
    runTransactions().closeTransaction(1);
    fail();
}

[[noreturn]] void CTableRun::tableUnreadable(const iastring& reason, const iastring& opmode) {
    // The key database's reason is logged first; the failure message then names the table.
    runLogBook().log(iastring(u"Table ") + m_traits.tableName + u" could not be read: " + reason, __LINE__);
    failRun(m_traits.tableName, opmode);
}

CTableRun::CRowOutcome CTableRun::runRow(IKdbClientRow& row, const iastring& opmode) {
    args_t map = rowToMap(row);
    // The call's opmode overrides each row's OPMODE unless it is the class's do-word or EVALTABLE,
    // in which case the row's own OPMODE column stands.
    if (opmode != m_traits.doWord && opmode != u"EVALTABLE") map[u"OPMODE"] = opmode;
    CRowOutcome out;
    out.result = opmode == u"EVALTABLE" ? evalRowMap(map) : doRow(map);
    // Write-back happens even when the row returned "false". The row counts as failed when either
    // the write-back or the row itself answered "false".
    out.failed = writeBackRow(row, map) == u"false" || out.result == u"false";
    return out;
}

iastring CTableRun::processTable(const iastring& opmode, const char16_t* signature, const iastring& where,
                                 const iastring& breakOnErrorText) {
    CModuleLogBook& book = runLogBook();
    KTRACE_SECTION(book, m_traits.sourceFile, signature);
    // When the run is disabled, the result is empty text and the table is never opened.
    if (!runEnabled()) return u"";
    const eBreakOnError breakOnError = iastring_to_eBreakOnError(breakOnErrorText);
    const CRunPolicy& policy = m_traits.policy;
    if (policy.logArguments) {
        book.log(u"BREAKONERROR : " + breakOnErrorText, __LINE__);
        book.log(u"WHERE        : " + where, __LINE__);
    }

    // When the policy names unreadableTableText, that text replaces the opmode in the failure
    // message for an unreadable table.
    const iastring unreadable = policy.unreadableTableText ? iastring(policy.unreadableTableText) : opmode;
    CIaRef<IKdbClientTable> table, selected;
    try {
        CMoObjects::getKeyDBClient().attachLogBook(&book);
        book.setTypeMapping(TM_KDB_BEGIN);
        table = getTable();
        book.setTypeMapping(TM_KDB_END);
        // An empty WHERE uses the whole table. A bad selection may only fail when its rows are
        // read, and that case is handled below.
        selected = where.empty() ? table : table->select(where);
    } catch (const EQuillonException& e) {
        // The key database's own reason: a missing table, a bad condition.
        tableUnreadable(e.getText(), unreadable);
    } catch (...) {
        failRun(m_traits.tableName, unreadable);
    }

    book.setTypeMapping(TM_KDB_BEGIN);
    bool failed = false;
    // With falseSticks the run starts at "true"; otherwise an empty table returns empty text.
    iastring result = policy.falseSticks ? u"true" : u"";
    const bool whole = policy.wholeTableMode && opmode == policy.wholeTableMode;
    const bool preview = previewing();
    // A "reboot" that a row answered stays the run's answer; otherwise the last row's.
    auto afterFailure = [&policy](const iastring& run) {
        if (policy.falseSticks) return iastring(u"false");
        // falseSticks always gives "false". With rebootSticks, an earlier "reboot" is kept and
        // anything else becomes "false". With neither flag, the current result is kept, so a row
        // that threw leaves the previous row's answer.
        return policy.rebootSticks && run == u"reboot" ? run : iastring(policy.rebootSticks ? u"false" : run);
    };
    if (whole) {
        try {
            result = runWholeTable(*selected);
            // Only the answer "false" or an exception other than EKdException marks the
            // whole-table run as failed.
            failed = result == u"false";
        } catch (const EKdException& e) {
            // A selection SQLite cannot evaluate shows only when its rows are read.
            tableUnreadable(e.getText(), unreadable);
        } catch (...) {
            failed = true;
        }
        if (failed) result = afterFailure(result);
        if (preview) {
            // A whole-table check changes nothing: it runs, and its outcome is the plan.
            CMoObjects::getPreview().report(
                logBookClass(), 0,
                plan(failed ? CPlan::FAIL : CPlan::IN_SYNC, opmode, table->name(), failed ? CMoObjects::lastErrorMessage() : u"checked"));
            // Clearing the failure here means a preview never breaks the run, and it reports the
            // policy's done result.
            failed = false;
            result = policy.doneResult;
        }
    } else {
        CIaRef<IKdbRowIterator> rows;
        try {
            rows = selected->rows();
        } catch (const EQuillonException& e) {
            tableUnreadable(e.getText(), unreadable);
        } catch (...) {
            failRun(m_traits.tableName, unreadable);
        }
        // Long runs show row N of M and what the row is about; a preview is over at once.
        IProgress& progress = CMoObjects::getGui().progress();
        // In a preview the task gets no progress object, so nothing is shown; otherwise it counts
        // rows->size() rows.
        CProgressTask task(preview ? nullptr : &progress, logBookClass() + u" " + opmode, IProgress::ROWS, rows->size(), 0);
        // Rows come a part at a time: a part that cannot be read ends the run as a table
        // that cannot be read does.
        auto advance = [&] {
            try {
                rows->next();
            } catch (const EQuillonException& e) {
                tableUnreadable(e.getText(), unreadable);
            }
        };
        // advance() also runs after a previewed row's continue, so every row is read exactly once.
        for (; !rows->isDone(); advance()) {
            if (preview) {
                previewRow(rows->current(), opmode);
                result = policy.doneResult;
                continue;
            }
            // Progress is judged before refuseNul, and skipped affects only the tally, never the
            // result.
            const bool skipped = rowProgress(progress, rows->current(), opmode);
            bool rowFailed = false;
            try {
                refuseNul(rows->current());
                CRowOutcome row = runRow(rows->current(), opmode);
                // Once a "reboot" or a failure sticks under the policy, later rows no longer
                // replace the result. With rebootSticks, rows answering "reboot" then "true" leave
                // "reboot".
                const bool sticks = (policy.rebootSticks && result == u"reboot") || (policy.falseSticks && failed);
                if (!sticks) result = row.result;
                rowFailed = row.failed;
            } catch (...) {
                rowFailed = true;
            }
            if (rowFailed) {
                failed = true;
                result = afterFailure(result);
            }
            progress.tally(rowFailed ? IProgress::ROW_FAILED : skipped ? IProgress::ROW_SKIPPED : IProgress::ROW_DONE);
            progress.advance(1, 0);
            // Per-row closing happens only while nothing has failed; after the first failure, the
            // transaction stays open until failRun or the final close.
            if (policy.closeEachRow && !failed) runTransactions().closeTransaction(0);
            // The policy's neverBreaksMode is exempt from BREAK_IMMEDIATELY, but a break at the
            // end still applies to it.
            const bool mayBreak = !(policy.neverBreaksMode && opmode == policy.neverBreaksMode);
            if (failed && breakOnError == BREAK_IMMEDIATELY && mayBreak) failRun(table, opmode);
        }
    }
    book.setTypeMapping(TM_KDB_END);
    const bool breaksAtEnd =
        breakOnError == BREAK_ATEND || (whole && policy.wholeTableBreaksAtEnd && breakOnError != BREAK_NO);
    if (failed && breaksAtEnd) failRun(table, opmode);
    const iastring summaryId = failed ? areaId(u"failed") : areaId(u"succeeded");
    if (policy.summaryShowsTable) tableMessage(summaryId, KIND_INFO, table, opmode, __LINE__);
    else message(summaryId, KIND_INFO, {table->name(), opmode}, __LINE__);
    // The final transaction closes with flag 0 only after the summary, because failRun has already
    // ended a breaking run.
    runTransactions().closeTransaction(0);
    return result;
}

iastring CTableRun::logBookClass() { return runLogBook().getClassName(); }

bool CTableRun::rowProgress(IProgress& progress, IKdbClientRow& row, const iastring& opmode) {
    const CRowLayout& fields = layout(row);
    // A quiet run shows nothing: the name is not made.
    if (progress.wanted()) {
        // The shown mode is the call's opmode; for the do-word it falls back to the row's OPMODE
        // field, upper-cased, giving for example "ADD /opt/app".
        iastring mode = opmode == m_traits.doWord ? iastring() : opmode;
        if (mode.empty() && fields.opmode != CRowLayout::kNone) mode = stringToUpper(row.fieldValue(fields.opmode));
        const iastring target = fields.targetAt == CRowLayout::kNone ? iastring() : row.fieldValue(fields.targetAt);
        progress.current(mode.empty() ? target : mode + u" " + target);
    }
    // A row none of whose columns the class knows holds a value is skipped as one whose
    // condition is false.
    bool empty = true;
    std::string scratch;
    // Emptiness is tested on each field's bytes read into one reused scratch buffer; the first
    // non-empty known column stops the loop.
    for (std::size_t i = 0; i < fields.columns.size() && empty; ++i) empty = !fields.columns[i] || row.fieldBytes(i, scratch).empty();
    if (empty) return true;
    // A row without a condition column is never skipped once it holds a value.
    if (fields.condition == CRowLayout::kNone) return false;
    const iastring condition = stringToUpper(row.fieldValue(fields.condition));
    return condition == u"NO" || condition == u"FALSE";
}

void CTableRun::previewRow(IKdbClientRow& row, const iastring& opmode) {
    CModuleLogBook& book = runLogBook();
    args_t map;
    try {
        // While the mapping is in scope, errors from the NUL check and from building the map are
        // reported at warning kind, so a bad row becomes a failed plan.
        CUseTypeMapping mapping(book, KIND_ERROR, KIND_WARNING);
        refuseNul(row);
        map = rowToMap(row);
    } catch (...) {
        // If rowToMap threw, the map is empty, so the plan has an empty opmode and target.
        CMoObjects::getPreview().report(book.getClassName(), row.number(), failedPlan(map));
        return;
    }
    if (opmode != m_traits.doWord && opmode != u"EVALTABLE") map[u"OPMODE"] = opmode;
    CPlan p;
    if (conditionFalse(map)) {
        p = plan(CPlan::IN_SYNC, value(map, u"OPMODE"), rowTarget(map), u"skipped: the condition is false");
    } else {
        // A row's failure is a warning in a preview: it would fail, and the run goes on.
        CUseTypeMapping mapping(book, KIND_ERROR, KIND_WARNING);
        try {
            if (opmode == u"EVALTABLE") {
                evalRowMap(map);
                p = plan(CPlan::IN_SYNC, opmode, rowTarget(map), u"checked");
            } else {
                p = planRow(row, map);
            }
        } catch (...) {
            p = failedPlan(map);
        }
    }
    // Each previewed row closes its transaction so that its messages reach the log before the plan
    // is reported.
    runTransactions().closeTransaction(0);
    CMoObjects::getPreview().report(book.getClassName(), row.number(), p);
}

CPlan CTableRun::failedPlan(const args_t& map) {
    // The row's own report is the reason; it reaches the log at the transaction's close.
    runTransactions().closeTransaction(0);
    return plan(CPlan::FAIL, value(map, u"OPMODE"), rowTarget(map), CMoObjects::lastWarningMessage());
}

iastring CTableRun::rowTarget(const args_t& map) const {
    // Only the first key that is neither CONDITION nor OPMODE is examined; its value is returned
    // unless it is missing or isSecretName is true for it.
    for (const auto& key : m_traits.columns.keys()) {
        if (key == u"CONDITION" || key == u"OPMODE") continue;
        auto it = map.find(key);
        return it == map.end() || isSecretName(key) ? iastring() : it->second;
    }
    return iastring();
}

CPlan CTableRun::planRow(IKdbClientRow& row, args_t& map) {
    (void)row;
    // This planner ignores the row and describes the whole map as a change.
    return plan(CPlan::CHANGE, value(map, u"OPMODE"), rowTarget(map), u"would run the row " + row_to_iastring(map));
}

iastring CTableRun::skipRow(const args_t& map) {
    runLogBook().log(u"Nothing to do for " + row_to_iastring(map) + u". Condition is false.", __LINE__);
    // Answering "true" makes a skipped row count as success.
    return u"true";
}

void CTableRun::requireField(const args_t& map, const iastring& key) {
    iastring v = value(map, key);
    // A missing key and an empty value are treated alike, since both give empty text here.
    if (!v.empty()) return;
    message(areaId(u"entryParameterEmpty"), KIND_ERROR, {row_to_iastring(map), key, v}, __LINE__);
    fail();
}

void CTableRun::invalidOpMode(const args_t& map, const iastring& validModes) {
    message(u"osmod.entryParameterNotValid", KIND_ERROR, {row_to_iastring(map), u"OPMODE", value(map, u"OPMODE"), validModes},
            __LINE__);
    fail();
}

iastring CTableRun::evalRowMap(args_t& map) {
    CModuleLogBook& book = runLogBook();
    KTRACE_FUNCTION(book, m_traits.sourceFile, u"iastring CTableRun::evalRowMap(args_t& map)");
    if (!runEnabled()) return u"";
    // Any transaction still open is closed with flag 0 before the check, so a failing check is
    // closed by itself with flag 1.
    runTransactions().closeTransaction(0);
    if (checkMap(map) == u"false") {
        message(areaId(u"failed"), KIND_ERROR, {row_to_iastring(map), u"CHECKMAP"}, __LINE__);
        runTransactions().closeTransaction(1);
        fail();
    }
    return u"true";
}

iastring CTableRun::checkMap(const args_t& map) {
    bool ok = true;
    // The loop does not stop at the first bad field: each failing field logs the row line again,
    // and the result is "false" if any field failed.
    for (const auto& [key, v] : map) {
        if (checkRowField(key, v)) continue;
        runLogBook().log(u"Check of the row " + row_to_iastring(map) + u" failed.", __LINE__);
        ok = false;
    }
    return ok ? u"true" : u"false";
}

bool CTableRun::checkRowField(const iastring& key, const iastring& value) {
    const CColumn* column = m_traits.columns.findKey(key);
    // A key the class does not know, or a column without a check function, always passes.
    return !column || !column->check || column->check(value);
}

iastring CTableRun::writeBackRow(IKdbClientRow& row, const args_t& map) {
    KTRACE_SECTION(runLogBook(), m_traits.sourceFile, u"iastring CTableRun::writeBackRow(IKdbClientRow& row, args_t const& map)");
    const CRowLayout& fields = layout(row);
    std::vector<std::pair<std::size_t, const iastring*>> changes;
    for (std::size_t i = 0; i < fields.columns.size(); ++i) {
        const CColumn* column = fields.columns[i];
        if (!column || column->writeBack == CColumn::NEVER) continue;
        auto it = map.find(fields.keys[i]);
        if (it == map.end()) continue;
        const iastring& current = row.fieldValue(i);
        // NEEDED columns are written only when the cell holds value(NEEDED) and the map has a
        // non-empty value for it.
        if (column->writeBack == CColumn::NEEDED && (current != kNeeded || it->second.empty())) continue;
        // In every column, the placeholder is never overwritten with empty text.
        if (current == kNeeded && it->second.empty()) continue;
        // Unchanged values are skipped, so a row without differences is not written and answers
        // "true".
        if (current == it->second) continue;
        changes.emplace_back(i, &it->second);
    }
    if (changes.empty()) return u"true";
    // A row is written back whole or not at all.
    auto write = [&] {
        for (const auto& [i, v] : changes) row.setFieldValue(i, *v);
    };
    try {
        // A single change is written directly; several changes go into one writeTransaction so
        // that the row is written as a whole.
        if (changes.size() == 1) write();
        else CMoObjects::getKeyDBClient().writeTransaction(write);
    } catch (const EKdException& e) {
        // Locked, read-only or full: the key database's own reason comes first.
        message(u"utlmod.keyDbAccessFailed", KIND_ERROR, {e.getText()}, __LINE__);
        return u"false";
    }
    return u"true";
}

iastring argumentMapText(const args_t& args) {
    iastring out = u"Argument map: ";
    for (const auto& [k, v] : args)
        if (!v.empty()) out += k + u"='" + shownValue(k, v) + u"' ";
    return out;
}

iastring tableDumpText(IKdbClient& kdb, const iastring& table, const iastring& condition, long currentRow) {
    // A missing table gives a line of text instead of an error.
    if (!kdb.tableExists(table)) return u"Table " + table + u" not found.";
    iastring out = u"Content of table: " + table;
    if (!condition.empty()) out += u" with condition: '" + condition + u"'";
    out += u"\n";
    CIaRef<IKdbClientTable> t = kdb.getTable(table);
    // The condition narrows the rows, and currentRow is passed on to tableRowsText with them.
    if (!condition.empty()) t = t->select(condition);
    return out + tableRowsText(*t, currentRow);
}
