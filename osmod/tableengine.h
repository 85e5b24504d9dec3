// The table run shared by every table class: rows to maps, conditions, operation modes,
// break-on-error, write-back and the summary message. A class supplies its table, its
// columns, the doing and checking of one row and its write-back rules.
#pragma once

#include <exception>

#include "osmod/iaxxhmodif.h"

// A declared column of a class's table. The map key is the upper-cased name.
struct CColumn {
    enum eKind { TEXT, UPPER };                // value taken as read, or upper-cased
    enum eWriteBack { NEVER, ALWAYS, NEEDED };  // NEEDED: only into cells that hold "value(NEEDED)"
    const char16_t* name;
    eKind kind = TEXT;
    eWriteBack writeBack = NEVER;
    // The field check of evalTable and evalMap; none: any value passes.
    bool (*check)(const iastring& value) = nullptr;
    // The map key when it is not the upper-cased name (AccountMembership -> MEMBERSHIP).
    const char16_t* key = nullptr;
    iastring mapKey() const { return key ? iastring(key) : stringToUpper(name); }
};

struct CRowLayout;

// A class's column table; CONDITION and OPMODE are always upper-cased.
class CColumns {
public:
    CColumns(std::initializer_list<CColumn> columns, bool anyCase);
    // The column of a table's field name, or null for a column the class does not know.
    const CColumn* find(const iastring& fieldName) const;
    const CColumn* findKey(const iastring& key) const;
    // The layout of `row`, made anew in `layout` only when the row's field names differ.
    const CRowLayout& layoutOf(IKdbClientRow& row, CRowLayout& layout) const;
    const std::vector<CColumn>& all() const { return m_columns; }
    const iastringlist& keys() const { return m_keys; }
    bool anyCase() const { return m_anyCase; }

private:
    std::vector<CColumn> m_columns;
    iastringlist m_keys;
    bool m_anyCase;
};

// Where each field of a table's rows goes: its declared column (null: not declared) and
// map key, found once for all the rows of a table instead of for every row.
struct CRowLayout {
    iastringlist names;
    std::vector<const CColumn*> columns;
    iastringlist keys;
    const CColumn* target = nullptr;  // the first declared column after CONDITION and OPMODE
    // Where CONDITION, OPMODE and the target stand in the row, or kNone: every row asks.
    static constexpr std::size_t kNone = std::size_t(-1);
    std::size_t condition = kNone, opmode = kNone, targetAt = kNone;
    bool made = false;
};

// Where a class's run departs from the common one.
struct CRunPolicy {
    bool logArguments = false;           // log BREAKONERROR and WHERE before the table is opened
    bool rebootSticks = false;           // a row's "reboot" stays the run's result, failures after it too
    bool closeEachRow = false;           // close the transaction after each row while the run has not failed
    bool summaryShowsTable = false;      // the summary names the table's content, not its name
    const char16_t* wholeTableMode = nullptr;  // this mode works on the whole table (runWholeTable)
    bool wholeTableBreaksAtEnd = false;  // a failed whole-table run fails the step unless BREAKONERROR is NO
    bool falseSticks = false;            // the run answers "true" until a row fails, then "false" for good
    const char16_t* unreadableTableText = nullptr;  // the failure's mode parameter when the table cannot be read
    const char16_t* neverBreaksMode = nullptr;  // a failed row of this mode never stops the run early (ATEND still fails it)
    const char16_t* doneResult = u"true";  // a done row's answer: a preview's, which does no row
};

// Words and texts of a table class.
struct CTableTraits {
    const char16_t* tableName;   // e.g. u"tOS_EXECUTES"
    const char16_t* area;        // e.g. u"executes": ids osmod.<area>.failed …
    const char16_t* doWord;      // e.g. u"EXECUTESDO"
    const char16_t* sourceFile;  // e.g. u"iaxxbexecu"
    const CColumns& columns;
    CRunPolicy policy = {};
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
    // The row as a map of the declared columns (upper-cased keys); an empty row or one whose
    // condition is false gets CONDITION=FALSE.
    args_t rowToMap(IKdbClientRow& row);
    // A row with a NUL in a declared cell is refused (message, then fail()).
    void refuseNul(IKdbClientRow& row);
    // The row's fields by the declared columns, kept across the rows of a run.
    const CRowLayout& layout(IKdbClientRow& row) { return m_traits.columns.layoutOf(row, m_layout); }
    virtual void mapDefaults(args_t& map) { (void)map; }
    virtual iastring doRow(args_t& map) = 0;
    // The check of a row as the EVALTABLE mode and evalMap do it: fails the step when a field fails.
    iastring evalRowMap(args_t& map);
    virtual iastring checkMap(const args_t& map);
    // A field's check; the default is the declared column's.
    virtual bool checkRowField(const iastring& key, const iastring& value);
    // Writes the map's values back by the declared columns' rules; "false" (after the key
    // database's reason) when the key database refuses.
    iastring writeBackRow(IKdbClientRow& row, const args_t& map);

    struct CRowOutcome {
        iastring result;
        bool failed;
    };
    // A whole-table mode (policy.wholeTableMode): sets `result`; throws or leaves "false" when it failed.
    virtual iastring runWholeTable(IKdbClientTable& table) {
        (void)table;
        return u"false";
    }
    // One row: map, mode, do or evaluate, write back. A throw fails the row too.
    virtual CRowOutcome runRow(IKdbClientRow& row, const iastring& opmode);

    // Preview: what the row would do, judged exactly as a run judges it but changing
    // nothing. A failure the row reports (its message, logged as a warning) and throws
    // becomes a FAIL plan. The default names the mode and the row.
    virtual CPlan planRow(IKdbClientRow& row, args_t& map);
    static bool previewing() { return CMoObjects::getPreview().active(); }
    static CPlan plan(CPlan::eState state, const iastring& action, const iastring& target, const iastring& details) {
        return CPlan{state, action, target, details};
    }

    // Pieces of the common row frame for the classes' doRow.
    static bool conditionFalse(const args_t& map);
    // Logs "Nothing to do for … Condition is false."; returns "true".
    iastring skipRow(const args_t& map);
    // Fails the row with osmod.<area>.entryParameterEmpty when the field is empty.
    void requireField(const args_t& map, const iastring& key);
    [[noreturn]] void invalidOpMode(const args_t& map, const iastring& validModes);
    // Logs `id` (kind) with `params`.
    void message(std::u16string_view id, int kind, iastringlist params, int line);
    // The same from a braced list: each text is copied once, into the entry's list.
    void message(std::u16string_view id, int kind, std::initializer_list<std::u16string_view> params, int line) {
        message(id, kind, iastringlist(params.begin(), params.end()), line);
    }
    // The row's object for plans: the value of its first declared column after CONDITION and OPMODE.
    iastring rowTarget(const args_t& map) const;
    iastring logBookClass();
    iastring areaId(const char16_t* key) const { return iastring(u"osmod.") + m_traits.area + u"." + key; }

    static iastring value(const args_t& map, std::u16string_view key) {
        auto it = map.find(key);
        return it == map.end() ? iastring() : it->second;
    }

    const CTableTraits& m_traits;

private:
    CRowLayout m_layout;
    [[noreturn]] void failRun(const iastring& first, const iastring& opmode);
    [[noreturn]] void failRun(const CIaRef<IKdbClientTable>& table, const iastring& opmode);
    // Logs `id` (kind) with the table's text, written to the log row by row, and the mode.
    void tableMessage(const iastring& id, int kind, const CIaRef<IKdbClientTable>& table, const iastring& opmode, int line);
    // The table or its selection cannot be read: SQLite's reason, then the run fails at once.
    [[noreturn]] void tableUnreadable(const iastring& reason, const iastring& opmode);
    // Reports the plan of one row; a preview never stops at a row.
    void previewRow(IKdbClientRow& row, const iastring& opmode);
    CPlan failedPlan(const args_t& map);
    // Names the row on the progress display (its mode and target); true when its condition
    // is false, so the run's summary counts it as skipped.
    bool rowProgress(IProgress& progress, IKdbClientRow& row, const iastring& opmode);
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

    iastring runTableMode(const char16_t* opmode, const char16_t* signature, const args_t& args) override {
        return processTable(opmode, signature, whereClauseArgument(args), breakOnErrorArgument(args));
    }
};

// The argument-driven classes: "Argument map: KEY='value' …" with every PASSWORD key hidden.
iastring argumentMapText(const args_t& args);
// Their table text: "Table X not found." or the rows, ">>Row[" marking the current one.
iastring tableDumpText(IKdbClient& kdb, const iastring& table, const iastring& condition, long currentRow);
