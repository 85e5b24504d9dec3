// The table run shared by every table class: rows to maps, conditions, operation modes,
// break-on-error, write-back and the summary message. A class supplies its table, its
// columns, the doing and checking of one row and its write-back rules.
#pragma once

#include <exception>

#include "osmod/iaxxhmodif.h"

// Words and texts of a table class.
struct CTableTraits {
    const char16_t* tableName;   // e.g. u"tOS_EXECUTES"
    const char16_t* area;        // e.g. u"executes": ids osmod.<area>.failed …
    const char16_t* doWord;      // e.g. u"EXECUTESDO"
    const char16_t* sourceFile;  // e.g. u"iaxxbexecu"
};

// The part of the run that does not depend on the binding; its virtual steps are the
// class's. `fail()` throws the class's own exception.
class CTableRun {
public:
    virtual ~CTableRun() = default;

protected:
    explicit CTableRun(const CTableTraits& traits) : m_traits(traits) {}

    iastring processTable(const iastring& opmode, const char16_t* signature, const iastring& where,
                          const iastring& breakOnError);

    // Class steps.
    virtual CModuleLogBook& runLogBook() = 0;
    virtual ITransactionManager& runTransactions() = 0;
    virtual bool runEnabled() = 0;
    // Throws the class's own exception.
    virtual void throwClassException() = 0;
    [[noreturn]] void fail() {
        throwClassException();
        std::terminate();
    }
    virtual CIaRef<IKdbClientTable> getTable();
    // Known columns, matched exactly; CONDITION and OPMODE values are upper-cased.
    virtual const iastringlist& knownColumns() const = 0;
    virtual args_t rowToMap(IKdbClientRow& row);
    virtual void mapDefaults(args_t& map) { (void)map; }
    virtual iastring doRow(args_t& map) = 0;
    virtual iastring evalMap(args_t& map);
    virtual iastring checkMap(const args_t& map);
    virtual bool checkField(const iastring& key, const iastring& value) {
        (void)key;
        (void)value;
        return true;
    }
    virtual iastring mapToTable(IKdbClientRow& row, const args_t& map);
    // Whether the write-back stores the map's value into the field (upper-cased name).
    virtual bool writesBack(const iastring& field) const {
        (void)field;
        return false;
    }

    // Hooks where a class's run departs from the common one; the defaults are the common rule.
    struct CRowOutcome {
        iastring result;
        bool failed;
    };
    // Log lines written before the table is opened.
    virtual void runStarts(const iastring& where, const iastring& breakOnError) {
        (void)where;
        (void)breakOnError;
    }
    // A mode that works on the whole (selected) table at once instead of row by row: sets
    // `result` and answers true; throws or leaves "false" in `result` when it failed.
    virtual bool runWholeTable(const iastring& opmode, IKdbClientTable& table, iastring& result) {
        (void)opmode;
        (void)table;
        (void)result;
        return false;
    }
    // One row: map, mode, do or evaluate, write back. A throw fails the row too.
    virtual CRowOutcome runRow(IKdbClientRow& row, const iastring& opmode);
    // After each row, whether or not it failed.
    virtual void rowDone(bool runFailed) { (void)runFailed; }
    // The run's result after a row's result, and after a failed row.
    virtual iastring mergeResult(const iastring& run, const iastring& row) {
        (void)run;
        return row;
    }
    virtual iastring resultAfterFailure(const iastring& run) { return run; }
    // Whether a failed run throws after the last row.
    virtual bool breaksAtEnd(const iastring& opmode, eBreakOnError breakOnError) const {
        (void)opmode;
        return breakOnError == BREAK_ATEND;
    }
    // First parameter of the summary message of a run that does not throw.
    virtual iastring summaryText(IKdbClientTable& table) { return table.name(); }

    // Pieces of the common row frame for the classes' doRow.
    static bool conditionFalse(const args_t& map);
    // Logs "Nothing to do for … Condition is false."; returns "true".
    iastring skipRow(const args_t& map);
    // Fails the row with osmod.<area>.entryParameterEmpty when the field is empty.
    void requireField(const args_t& map, const iastring& key);
    [[noreturn]] void invalidOpMode(const args_t& map, const iastring& validModes);
    // Logs `id` (kind) with `params`.
    void message(const iastring& id, int kind, const iastringlist& params, int line);
    iastring areaId(const char16_t* key) const { return iastring(u"osmod.") + m_traits.area + u"." + key; }

    static iastring value(const args_t& map, const iastring& key) {
        auto it = map.find(key);
        return it == map.end() ? iastring() : it->second;
    }

    const CTableTraits& m_traits;

private:
    [[noreturn]] void failRun(const iastring& first, const iastring& opmode);
};

// Binds the run to a binding class and the class's exception.
template <class Connect, class Exception>
class CTableClass : public Connect, public CTableRun {
protected:
    explicit CTableClass(const CTableTraits& traits) : CTableRun(traits) {}
    CModuleLogBook& runLogBook() override { return this->logBook(); }
    ITransactionManager& runTransactions() override { return this->transactions(); }
    bool runEnabled() override { return Connect::enabled(); }
    void throwClassException() override { throw Exception(); }

    iastring runTable(const iastring& opmode, const char16_t* signature, const args_t& args) {
        return processTable(opmode, signature, whereClauseArgument(args), breakOnErrorArgument(args));
    }
};

// The argument-driven classes: "Argument map: KEY='value' …" with every PASSWORD key hidden.
iastring argumentMapText(const args_t& args);
// Their table text: "Table X not found." or the rows, ">>Row[" marking the current one.
iastring tableDumpText(IKdbClient& kdb, const iastring& table, const iastring& condition, long currentRow);
