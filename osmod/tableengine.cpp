#include "osmod/tableengine.h"

namespace {
const iastring kNeeded = u"value(NEEDED)";
}

CIaRef<IKdbClientTable> CTableRun::getTable() { return CMoObjects::getKeyDBClient().getTable(m_traits.tableName); }

bool CTableRun::conditionFalse(const args_t& map) {
    iastring c = value(map, u"CONDITION");
    return c == u"NO" || c == u"FALSE";
}

args_t CTableRun::rowToMap(IKdbClientRow& row) {
    CModuleLogBook& book = runLogBook();
    KTRACE_SECTION(book, m_traits.sourceFile, u"args_t CTableRun::rowToMap(IKdbClientRow& row)");
    const iastringlist& known = knownColumns();
    args_t map;
    for (std::size_t i = 0; i < row.fieldCount(); ++i) {
        const iastring& name = row.fieldName(i);
        for (const auto& k : known) {
            if (k != name) continue;
            iastring key = stringToUpper(name);
            map[key] = (key == u"CONDITION" || key == u"OPMODE") ? stringToUpper(row.fieldValue(i)) : row.fieldValue(i);
            break;
        }
    }
    bool filled = false;
    for (const auto& [k, v] : map) filled |= !v.empty();
    if (!filled || conditionFalse(map)) {
        book.log(row_to_iastring(map), __LINE__);
        map[u"CONDITION"] = u"FALSE";
    }
    mapDefaults(map);
    return map;
}

void CTableRun::message(const iastring& id, int kind, const iastringlist& params, int line) {
    CModuleLogBook& book = runLogBook();
    book.setParameters(params);
    book.message(id, kind, line);
}

[[noreturn]] void CTableRun::failRun(const iastring& first, const iastring& opmode) {
    message(areaId(u"failed"), KIND_ERROR, {first, opmode}, __LINE__);
    runTransactions().closeTransaction(1);
    fail();
}

CTableRun::CRowOutcome CTableRun::runRow(IKdbClientRow& row, const iastring& opmode) {
    args_t map = rowToMap(row);
    if (opmode != m_traits.doWord && opmode != u"EVALTABLE") map[u"OPMODE"] = opmode;
    CRowOutcome out;
    out.result = opmode == u"EVALTABLE" ? evalMap(map) : doRow(map);
    out.failed = mapToTable(row, map) == u"false" || out.result == u"false";
    return out;
}

iastring CTableRun::processTable(const iastring& opmode, const char16_t* signature, const iastring& where,
                                 const iastring& breakOnErrorText) {
    CModuleLogBook& book = runLogBook();
    KTRACE_SECTION(book, m_traits.sourceFile, signature);
    if (!runEnabled()) return u"";
    const eBreakOnError breakOnError = iastring_to_eBreakOnError(breakOnErrorText);
    runStarts(where, breakOnErrorText);

    CIaRef<IKdbClientTable> table, selected;
    try {
        CMoObjects::getKeyDBClient().attachLogBook(&book);
        book.setTypeMapping(TM_KDB_BEGIN);
        table = getTable();
        book.setTypeMapping(TM_KDB_END);
        selected = where.empty() ? table : table->select(where);
    } catch (const EQuillonException& e) {
        // The key database's own reason: a missing table, a bad condition.
        book.log(iastring(u"Table ") + m_traits.tableName + u" could not be read: " + e.getText(), __LINE__);
        failRun(m_traits.tableName, opmode);
    } catch (...) {
        failRun(m_traits.tableName, opmode);
    }

    book.setTypeMapping(TM_KDB_BEGIN);
    bool failed = false;
    iastring result;
    bool whole = false;
    try {
        whole = runWholeTable(opmode, *selected, result);
        if (whole && result == u"false") failed = true;
    } catch (...) {
        whole = failed = true;
    }
    if (whole) {
        if (failed) result = resultAfterFailure(result);
    } else {
        CIaRef<IKdbRowIterator> rows;
        try {
            rows = selected->rows();
        } catch (const EQuillonException& e) {
            book.log(iastring(u"Table ") + m_traits.tableName + u" could not be read: " + e.getText(), __LINE__);
            failRun(m_traits.tableName, opmode);
        } catch (...) {
            failRun(m_traits.tableName, opmode);
        }
        for (; !rows->isDone(); rows->next()) {
            try {
                CRowOutcome row = runRow(rows->current(), opmode);
                result = mergeResult(result, row.result);
                if (row.failed) {
                    failed = true;
                    result = resultAfterFailure(result);
                }
            } catch (...) {
                failed = true;
                result = resultAfterFailure(result);
            }
            rowDone(failed);
            if (failed && breakOnError == BREAK_IMMEDIATELY) failRun(table_to_iastring(*table, u""), opmode);
        }
    }
    book.setTypeMapping(TM_KDB_END);
    if (failed && breaksAtEnd(opmode, breakOnError)) failRun(table_to_iastring(*table, u""), opmode);
    message(failed ? areaId(u"failed") : areaId(u"succeeded"), KIND_INFO, {summaryText(*table), opmode}, __LINE__);
    runTransactions().closeTransaction(0);
    return result;
}

iastring CTableRun::skipRow(const args_t& map) {
    runLogBook().log(u"Nothing to do for " + row_to_iastring(map) + u". Condition is false.", __LINE__);
    return u"true";
}

void CTableRun::requireField(const args_t& map, const iastring& key) {
    iastring v = value(map, key);
    if (!v.empty()) return;
    message(areaId(u"entryParameterEmpty"), KIND_ERROR, {row_to_iastring(map), key, v}, __LINE__);
    fail();
}

void CTableRun::invalidOpMode(const args_t& map, const iastring& validModes) {
    message(u"osmod.entryParameterNotValid", KIND_ERROR, {row_to_iastring(map), u"OPMODE", value(map, u"OPMODE"), validModes},
            __LINE__);
    fail();
}

iastring CTableRun::evalMap(args_t& map) {
    CModuleLogBook& book = runLogBook();
    KTRACE_FUNCTION(book, m_traits.sourceFile, u"iastring CTableRun::evalMap(args_t& map)");
    if (!runEnabled()) return u"";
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
    for (const auto& [key, v] : map) {
        if (checkField(key, v)) continue;
        runLogBook().log(u"Check of the row " + row_to_iastring(map) + u" failed.", __LINE__);
        ok = false;
    }
    return ok ? u"true" : u"false";
}

iastring CTableRun::mapToTable(IKdbClientRow& row, const args_t& map) {
    KTRACE_SECTION(runLogBook(), m_traits.sourceFile, u"iastring CTableRun::mapToTable(IKdbClientRow& row, args_t const& map)");
    for (std::size_t i = 0; i < row.fieldCount(); ++i) {
        iastring key = stringToUpper(row.fieldName(i));
        auto it = map.find(key);
        if (it == map.end() || !writesBack(key)) continue;
        const iastring& current = row.fieldValue(i);
        if (current == kNeeded && it->second.empty()) continue;
        if (current != it->second) row.setFieldValue(i, it->second);
    }
    return u"true";
}

iastring argumentMapText(const args_t& args) {
    iastring out = u"Argument map: ";
    for (const auto& [k, v] : args) {
        if (v.empty()) continue;
        bool secret = stringToUpper(k).find(u"PASSWORD") != iastring::npos;
        out += k + u"='" + (secret ? iastring(u"*...") : v) + u"' ";
    }
    return out;
}

iastring tableDumpText(IKdbClient& kdb, const iastring& table, const iastring& condition, long currentRow) {
    if (!kdb.tableExists(table)) return u"Table " + table + u" not found.";
    iastring out = u"Content of table: " + table;
    if (!condition.empty()) out += u" with condition: '" + condition + u"'";
    out += u"\n";
    CIaRef<IKdbClientTable> t = kdb.getTable(table);
    if (!condition.empty()) t = t->select(condition);
    for (auto it = t->rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        out += stringRPad((row.number() == currentRow ? u">>Row[" : u"  Row[") + long_to_iastring(row.number()) + u"]", 12);
        for (std::size_t i = 0; i < row.fieldCount(); ++i) {
            if (row.fieldValue(i).empty()) continue;
            bool secret = stringToUpper(row.fieldName(i)).find(u"PASSWORD") != iastring::npos;
            out += row.fieldName(i) + u"=\"" + (secret ? iastring(u"*...") : row.fieldValue(i)) + u"\" ";
        }
        out += u"\n";
    }
    return out;
}
