/*
 * Manages reservations of users, groups, ports and file-system space, kept as rows of type, id,
 * name, key and attributes in a ledger table of the key database. Every scripted call goes through
 * `run`: it reads the arguments into a `CRessources` (`initialize`), answers "false" when
 * Condition is false, checks the values (`validate`), then runs the operation, or in preview lets
 * it collect in `m_planned` what it would change. `ledger` opens the table at most once per call
 * into `m_ledger`, creating the default table on first need and checking its columns. `select`
 * builds bound conditions on type, key and given columns. Whether a resource is occupied is asked
 * of the system (network services, accounts, mount free space), and `reserve` tests and inserts
 * inside one write transaction.
 */
#include "osmod/iaxxbresmg.h"

#include <algorithm>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <stdexcept>

#include "host/sy/account.h"
#include "host/sy/network.h"
#include "osmod/tableengine.h"

namespace {

using CRessources = CIaRessourceManager::CRessources;

// The order must match `eRessourceType`, because `fromText` returns `E(i)` and `typeName` indexes
// by value. These texts are also what the RessourceType column stores.
const std::array<const char16_t*, 5> kTypeNames{u"USER", u"GROUP", u"FSSPACE", u"PORT", u"UNKNOWNTYPE"};
// The order must match `eRessourceStatus`, since the position becomes the value.
const std::array<const char16_t*, 3> kStatusNames{u"RESERVED", u"OCCUPIED", u"UNKNOWNSTATUS"};
// The order must match `eOnConflict`, since the position becomes the value.
const std::array<const char16_t*, 3> kConflictNames{u"MOVE", u"MYIGNORE", u"MYERROR"};
// The default ledger is created with these columns, and any table used as a ledger must have each
// of them.
const iastringlist kColumns{u"RessourceType", u"RessourceId", u"RessourceName", u"ReserveKey", u"RessourceAttributes"};
constexpr unsigned long kMaxPort = 65535;
// This is also the upper end of a MOVE search for users and groups.
constexpr unsigned long kMaxAccountId = 4294967294UL;  // (uid_t)-1 means "no id"
// Bounds a MOVE search: starting at USER id 100, it tries ids up to 65635 at most.
constexpr unsigned long kMoveAttempts = 65536;

// Text to enumeration: names compared in lower case.
template <class E, std::size_t N>
E fromText(CModuleLogBook& book, const char16_t* enumName, const std::array<const char16_t*, N>& names, const iastring& text) {
    // Both sides are lowered, so "port", "Port" and "PORT" all give index 3, PORT. No match logs
    // the enumeration name and text, then throws.
    const iastring lower = stringToLower(text);
    for (std::size_t i = 0; i < N; ++i)
        if (stringToLower(names[i]) == lower) return E(i);
    book.setParameters({enumName, text});
    book.message(u"modlib.conversionFromStringFailed", KIND_ERROR, __LINE__);
    throw std::runtime_error("conversion error");
}

// No range check: `t` must be one of the five values.
iastring typeName(CIaRessourceManager::eRessourceType t) { return kTypeNames[t]; }

bool hasControl(const iastring& text) {
    // Tab, newline and DEL count too, so a value spanning lines is rejected.
    for (char16_t c : text)
        if (c < u' ' || c == 0x7f) return true;
    return false;
}

// The columns among id, name (and attributes) that the description gives: the values a
// reservation must match.
args_t givenValues(const CRessources& r, bool attributes) {
    // Empty fields are left out, so they match anything. For example, id "8080" with an empty name
    // tests RessourceId only.
    args_t given;
    if (!r.id.empty()) given[u"RessourceId"] = r.id;
    if (!r.name.empty()) given[u"RessourceName"] = r.name;
    if (attributes && !r.attributes.empty()) given[u"RessourceAttributes"] = r.attributes;
    return given;
}

// "Column = :kestrum_Column" for each column, the values bound under those names.
void addTests(iastring& where, args_t& bound, const args_t& columns) {
    // Column names enter the text, values only the bindings. For example, {RessourceType: PORT} on
    // an empty `where` gives "RessourceType = :kestrum_RessourceType" with `kestrum_RessourceType`
    // bound to "PORT", and each later column is joined with " AND ".
    for (const auto& [column, value] : columns) {
        where += (where.empty() ? u"" : u" AND ") + column + u" = :kestrum_" + column;
        bound[u"kestrum_" + column] = value;
    }
}

// The value of `name` in "a=1,b=2" (names in any case, blanks around them ignored).
std::optional<iastring> attributeOf(const iastring& list, const iastring& separator, const iastring& name) {
    // Pairs without '=' are skipped and the first matching name wins. With separator ",",
    // "Freespace = 500, x=1" gives "500" for "freespace".
    for (const auto& pair : stringSplit(list, separator)) {
        auto eq = pair.find(u'=');
        if (eq != iastring::npos && stringEqualsNoCase(stringTrim(pair.substr(0, eq)), stringTrim(name)))
            return stringTrim(pair.substr(eq + 1));
    }
    return std::nullopt;
}

std::optional<double> numberOf(const iastring& text) {
    const std::string t = quillon::toUtf8(stringTrim(text));
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    // `*end` is non-zero when text follows the number, so "12kb" gives nothing while " 3.5 " gives
    // 3.5. Infinities and NaN are refused too.
    double v = std::strtod(t.c_str(), &end);
    if (*end || !std::isfinite(v)) return std::nullopt;
    return v;
}

iastring numberText(double v) {
    // Whole values print without a fraction, e.g. 500.0 as "500". The 9e15 bound stays below 2^53,
    // where doubles hold every integer exactly.
    if (v == std::floor(v) && std::fabs(v) < 9e15) return long_to_iastring((long long)v);
    return double_to_iastring(v);
}

iastring fieldOf(IKdbClientRow& row, const char16_t* name) {
    for (std::size_t i = 0; i < row.fieldCount(); ++i)
        if (stringEqualsNoCase(row.fieldName(i), name)) return row.fieldValue(i);
    return {};
}

args_t rowMap(IKdbClientRow& row) {
    args_t map;
    for (std::size_t i = 0; i < row.fieldCount(); ++i) map[row.fieldName(i)] = row.fieldValue(i);
    return map;
}

}  // namespace

// The environment variable counts when set at all, whatever its value.
bool CIaRessourceManager::noting() { return std::getenv("CIARESSOURCEMANAGER_TRACE") || logBook().tracing(); }

void CIaRessourceManager::note(const iastring& text, int line) {
    // With the variable set, notes go to the log itself; otherwise they go to the trace only while
    // tracing, and are dropped when neither holds.
    if (std::getenv("CIARESSOURCEMANAGER_TRACE")) logBook().log(text, line);
    else if (logBook().tracing()) logBook().trace(text, line);
}

// Never returns, so callers such as `ledger` and `select` may end after it without a return value.
void CIaRessourceManager::fail(const char16_t* id, const iastringlist& params, int line) {
    logBook().setParameters(params);
    logBook().message(id, KIND_ERROR, line);
    throw EIaRessourceManager(getSimpleMessageDictionary().getMessage(id, params));
}

void CIaRessourceManager::failText(const iastring& first, const iastring& second, int line) {
    logBook().log(first, line);
    logBook().log(second, line);
    // Both texts are logged separately and thrown joined by a blank.
    throw EIaRessourceManager(first + u" " + second);
}

CIaRessourceManager::CRessources CIaRessourceManager::initialize(const args_t& args, const iastring& context) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    CRessources r;
    r.context = context;
    // Absent arguments keep the defaults of `CRessources`. An enumeration text matching no name
    // throws inside this reader.
    readAs<EIaRessourceManager>([&] {
        iastring text;
        if (getOptionalStringArgument(args, u"RessourceType", text))
            r.type = fromText<eRessourceType>(book, u"eRessourceType", kTypeNames, text);
        getOptionalStringArgument(args, u"RessourceId", r.id);
        getOptionalStringArgument(args, u"RessourceName", r.name);
        getOptionalStringArgument(args, u"RessourceAttributes", r.attributes);
        getOptionalStringArgument(args, u"ReserveKey", r.key);
        if (getOptionalStringArgument(args, u"RessourceStatus", text))
            r.status = fromText<eRessourceStatus>(book, u"eRessourceStatus", kStatusNames, text);
        if (getOptionalStringArgument(args, u"OnConflict", text))
            r.onConflict = fromText<eOnConflict>(book, u"eOnConflict", kConflictNames, text);
        getOptionalBoolArgument(args, u"Condition", r.condition, context);
        getOptionalStringArgument(args, u"RessourceAttributeSeparator", r.separator);
        getOptionalStringArgument(args, u"TableName", r.tableName);
        getOptionalStringArgument(args, u"TableWhere", r.tableWhere);
    });
    return r;
}

// What the system and the ledger cannot take: told apart before either is asked.
void CIaRessourceManager::validate(const CRessources& r) {
    const iastring& context = r.context;
    const std::pair<const char16_t*, const iastring* const> texts[] = {
        {u"RessourceId", &r.id}, {u"RessourceName", &r.name}, {u"RessourceAttributes", &r.attributes}, {u"ReserveKey", &r.key}};
    // Each free-text value must be a single line without control characters.
    for (const auto& [key, value] : texts)
        if (hasControl(*value)) rejectAs<EIaRessourceManager>(key, *value, context, u"lineRequired");
    if (r.separator.empty() || hasControl(r.separator))
        rejectAs<EIaRessourceManager>(u"RessourceAttributeSeparator", r.separator, context, u"wordRequired");
    if (r.tableName.empty()) rejectAs<EIaRessourceManager>(u"TableName", r.tableName, context, u"wordRequired");
    if (!r.id.empty() && (r.type == PORT || r.type == USER || r.type == GROUP)) {
        // Digits and length are tested before `stoul` parses the text. "4294967295" passes the
        // length test but is above `kMaxAccountId` and is rejected.
        if (!stringIsNumeral(r.id) || r.id.size() > 10 || std::stoul(quillon::toUtf8(r.id)) > kMaxAccountId)
            rejectAs<EIaRessourceManager>(u"RessourceId", r.id, context, u"integerRequired");
        const unsigned long id = std::stoul(quillon::toUtf8(r.id));
        // Ports run from 1 to 65535, so "0" and "70000" are rejected.
        if (r.type == PORT && (id < 1 || id > kMaxPort))
            rejectAs<EIaRessourceManager>(u"RessourceId", r.id, context, u"portNumberRequired");
    }
    if (r.type == FSSPACE) {
        auto space = attributeOf(r.attributes, r.separator, u"Freespace");
        // Only plain digits, at most 15, are accepted. "1.5" and "500kb" are rejected here,
        // although `numberOf` would read 1.5.
        if (space && (!stringIsNumeral(*space) || space->size() > 15))
            rejectAs<EIaRessourceManager>(u"Freespace", *space, context, u"integerRequired");
    }
}

template <class F>
iastring CIaRessourceManager::run(const args_t& args, const char16_t* method, F op) {
    if (!enabled()) return u"";
    // The ledger is looked up once per call.
    struct CForget {
        CIaRef<IKdbClientTable>& ledger;
        ~CForget() { ledger = {}; }
    } forget{m_ledger};
    m_ledger = {};
    return executeModuleCall([&]() -> iastring {
        if (noting()) note(argumentMapText(args), __LINE__);
        const CRessources r = initialize(args, iastring(u"CIaRessourceManager::") + method);
        const iastring name = method;
        // Only these three write the ledger. The questions run unchanged in a preview.
        const bool changes = name == u"reserve" || name == u"unreserve" || name == u"reset";
        // Reset ignores Condition. Every other call answers "false" when it is false, and the
        // three changing calls report a skipped plan in a preview.
        if (name != u"reset" && !r.condition) {
            note(name == u"unreserve" ? u"Nothing to do. Conditon is false." : u"Nothing to do. Condition is false.", __LINE__);
            if (changes && previewing())
                CMoObjects::getPreview().report(logBook().getClassName(), 0,
                                                CPlan{CPlan::IN_SYNC, stringToUpper(name), planTarget(r), u"skipped: the condition is false"});
            return u"false";
        }
        validate(r);
        // Questions and real runs go straight to the operation.
        if (!changes || !previewing()) return op(r);
        // Judged as a run judges it; insert, unreserve and reset only note what they would do.
        iastring result = u"false";
        const iastring action = stringToUpper(name);
        reportPlan(0, action, planTarget(r), [&] {
            // Cleared first so the plan lists only this call's items. With none the call is in
            // sync; otherwise its items are joined by "; ".
            m_planned.clear();
            result = op(r);
            if (m_planned.empty()) return CPlan{CPlan::IN_SYNC, action, planTarget(r), u"nothing to change"};
            return CPlan{CPlan::CHANGE, action, planTarget(r), stringJoin(m_planned, u"; ")};
        });
        return result;
    });
}

iastring CIaRessourceManager::planTarget(const CRessources& r) {
    // For example, PORT with an empty name and id 8080 gives "PORT 8080".
    return typeName(r.type) + u" " + (r.name.empty() ? r.id : r.name);
}

bool CIaRessourceManager::noLedger(const CRessources& r) {
    // Only a preview treats a missing table as empty; in a real run `ledger` creates the table or
    // fails.
    return previewing() && !getKeyDBClient().tableExists(r.tableName);
}

void CIaRessourceManager::ledgerTransaction(const std::function<void()>& work) {
    // A preview's key database is read-only: there is nothing to lock.
    if (previewing()) work();
    else getKeyDBClient().writeTransaction(work);
}

iastring CIaRessourceManager::reserve_impl(const args_t& args) {
    return run(args, u"reserve", [this](const CRessources& r) { return reserve(r); });
}
iastring CIaRessourceManager::unreserve_impl(const args_t& args) {
    return run(args, u"unreserve", [this](const CRessources& r) { return unreserve(r); });
}
iastring CIaRessourceManager::reset_impl(const args_t& args) {
    return run(args, u"reset", [this](const CRessources& r) { return reset(r); });
}
iastring CIaRessourceManager::isReserved_impl(const args_t& args) {
    return run(args, u"isReserved", [this](const CRessources& r) { return iastring(isReserved(r) ? u"true" : u"false"); });
}
iastring CIaRessourceManager::isFree_impl(const args_t& args) {
    return run(args, u"isFree", [this](const CRessources& r) { return isFree(r); });
}
iastring CIaRessourceManager::isOccupied_impl(const args_t& args) {
    return run(args, u"isOccupied", [this](const CRessources& r) { return isOccupied(r); });
}
iastring CIaRessourceManager::countReservedAttribute_impl(const args_t& args) {
    return run(args, u"countReservedAttribute", [this, &args](const CRessources& r) {
        iastring attribute;
        getOptionalStringArgument(args, u"RessourceAttributeName", attribute);
        if (noLedger(r)) return numberText(0);
        return numberText(attributeSum(*select(r, givenValues(r, false)), r, attribute, [](const iastring&) { return true; }));
    });
}

// ---- the ledger -------------------------------------------------------------------------

CIaRef<IKdbClientTable> CIaRessourceManager::ledger(const CRessources& r) {
    // Reused for the rest of the call, until `run` clears it.
    if (m_ledger) return m_ledger;
    IKdbClient& kdb = getKeyDBClient();
    try {
        // `second` is true the first time this client and table are seen, so index creation is
        // tried once per table and client, across calls.
        bool index = m_indexed.insert({&kdb, r.tableName}).second;
        try {
            m_ledger = kdb.getTable(r.tableName);
        } catch (const EKdException&) {
            // The default ledger is made by the first call that needs it; a table the caller
            // names must be there (a misspelt TableName fails rather than answer "free").
            if (r.tableName != CRessources().tableName || kdb.tableExists(r.tableName)) throw;
            logBook().log(u"Table " + r.tableName + u" created for the reservations.", __LINE__);
            m_ledger = kdb.createTable(r.tableName, kColumns, false);
            // A table just made always gets its indexes.
            index = true;
        }
        // Any other table is no ledger: a reset would empty it, a question read nonsense.
        const iastringlist columns = m_ledger->columns();
        for (const iastring& c : kColumns)
            if (std::none_of(columns.begin(), columns.end(), [&](const iastring& have) { return stringEqualsNoCase(have, c); })) {
                m_ledger = {};
                logBook().log(u"Table " + r.tableName + u" is no reservation ledger: it has no column " + c + u".", __LINE__);
                fail(u"osmod.getTableFailed", {r.tableName}, __LINE__);
            }
        // Questions name an id or a name: with these a large ledger is not read whole.
        if (index && !previewing()) try {
                kdb.createIndex(r.tableName, u"RessourceId");
                kdb.createIndex(r.tableName, u"RessourceName");
            } catch (const EKdException& e) {
                logBook().log(u"Table " + r.tableName + u" is read without an index: " + e.getText(), __LINE__);
            }
        return m_ledger;
    } catch (const EKdException& e) {
        // Any key-database error from the lookup, creation or column read ends as
        // `osmod.getTableFailed`.
        logBook().log(u"Table " + r.tableName + u": " + e.getText(), __LINE__);
        fail(u"osmod.getTableFailed", {r.tableName}, __LINE__);
    }
}

CIaRef<IKdbClientTable> CIaRessourceManager::select(const CRessources& r, const args_t& tests) {
    CIaRef<IKdbClientTable> table = ledger(r);
    // TableWhere is the caller's own condition; every value of ours is bound.
    iastring where = stringTrim(r.tableWhere).empty() ? iastring() : u"( " + r.tableWhere + u" )";
    args_t bound;
    // Key and type are always tested, even an empty key, which then matches only rows whose key is
    // empty.
    addTests(where, bound, {{u"RessourceType", typeName(r.type)}, {u"ReserveKey", r.key}});
    addTests(where, bound, tests);
    try {
        return table->selectBound(where, bound);
    } catch (const EKdException& e) {
        logBook().log(u"Table " + r.tableName + u" with condition " + where + u": " + e.getText(), __LINE__);
        fail(u"osmod.getTableFailed", {r.tableName}, __LINE__);
    }
}

void CIaRessourceManager::requireKnownType(const CRessources& r) {
    if (r.type == UNKNOWNTYPE) fail(u"osmod.resmg.typeRequired", {r.context, typeName(r.type)}, __LINE__);
}

bool CIaRessourceManager::isReserved(const CRessources& r) {
    KTRACE(logBook());
    // True when any row matches type, key and the given id, name and attributes. In a preview
    // without a table nothing is reserved.
    return !noLedger(r) && !select(r, givenValues(r, true))->rows()->isDone();
}

// ---- what the system holds --------------------------------------------------------------

iastring CIaRessourceManager::isOccupied(const CRessources& r) {
    KTRACE(logBook());
    bool found = false;
    switch (r.type) {
        case PORT: {
            // The protocol is empty when the attribute is absent. An id is looked up in preference
            // to a name, and with neither the answer is "false".
            const iastring protocol = attributeOf(r.attributes, r.separator, u"ServiceProtocol").value_or(u"");
            ISyNetworkService& net = getSyslibFactory().getNetworkService();
            if (!r.id.empty()) {
                found = bool(net.findServiceByPort(int(iastring_to_long(r.id)), protocol));
                note(u"RessourceId=" + r.id + (found ? u" true" : u" false"), __LINE__);
            } else if (!r.name.empty()) {
                found = bool(net.findServiceByName(r.name, protocol));
                note(u"RessourceName=" + r.name + (found ? u" true" : u" false"), __LINE__);
            }
            break;
        }
        case USER:
        case GROUP: {
            ISyAccountService& accounts = getSyslibFactory().getAccountService();
            const eSyAccountType kind = r.type == USER ? SY_ACCOUNT_USER : SY_ACCOUNT_GROUP;
            // As for ports, the id wins over the name.
            if (!r.id.empty()) found = bool(accounts.findAccountById(id_t(iastring_to_long(r.id)), kind));
            else if (!r.name.empty()) found = bool(accounts.findAccount(r.name, kind));
            break;
        }
        case FSSPACE:
            found = isSpaceOccupied(r);
            break;
        default:
            // No system check exists for this type: the answer is "error", not "true" or "false".
            return u"error";
    }
    return found ? u"true" : u"false";
}

CIaRef<ISyPath> CIaRessourceManager::existingPath(const iastring& path, bool report) {
    CIaRef<ISyPath> p = fs().makePath(path);
    // A relative path is made absolute. A missing one is replaced by its nearest existing
    // ancestor, so a directory not yet created is measured on the file system that will hold it.
    if (!p->isAbsolute()) p = p->getAbsolutePath();
    if (fs().exists(*p)) return p;
    if (report) logBook().log(path + u" does not exist. Parent (existing) directory will be used for freespace check.", __LINE__);
    return p->getNearestExistingPath();
}

iastring CIaRessourceManager::mountPointOf(const iastring& path, bool report) {
    return fs().getMount(*existingPath(path, report))->getMountPoint()->toString();
}

// Space is claimed per file system: every reservation whose path lies on the same one counts.
bool CIaRessourceManager::isSpaceOccupied(const CRessources& r) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    // Without a path there is no file system to measure.
    if (r.name.empty()) fail(u"osmod.resmg.descriptionIncomplete", {r.context, u"FSSPACE", u"a path in RessourceName"}, __LINE__);
    // A missing or unreadable Freespace counts as 0 kilobytes needed.
    const double needed = numberOf(attributeOf(r.attributes, r.separator, u"Freespace").value_or(u"0")).value_or(0);
    CIaRef<ISyFSMount> mount = fs().getMount(*existingPath(r.name, true));
    const iastring point = mount->getMountPoint()->toString();
    // Each reserved path is resolved once per call, however many rows name it.
    std::map<iastring, bool> sameFileSystem;
    // All rows of this type and key count, whatever their name. A path that cannot be resolved is
    // logged and left out.
    const double reserved = noLedger(r) ? 0 : attributeSum(*select(r, args_t{}), r, u"Freespace", [&](const iastring& name) {
        auto known = sameFileSystem.find(name);
        if (known != sameFileSystem.end()) return known->second;
        bool same = false;
        try {
            same = mountPointOf(name, false) == point;
        } catch (const EQuillonException& e) {
            book.log(u"The reservation for " + name + u" is not counted: " + e.getText(), __LINE__);
        }
        return sameFileSystem[name] = same;
    });
    // Rounded down to whole kilobytes.
    const double free = std::floor(mount->getFreeSpace()->kilobytes());
    book.log(u"NeededSpace=" + numberText(needed) + u",ReservedSpace=" + numberText(reserved) + u",Freespace=" + numberText(free),
             __LINE__);
    // For example, needing 500 with 1200 reserved and 1600 free gives 1700 > 1600: occupied.
    return needed + reserved > free;
}

double CIaRessourceManager::attributeSum(IKdbClientTable& rows, const CRessources& r, const iastring& attribute,
                                         const std::function<bool(const iastring& name)>& keep) {
    KTRACE(logBook());
    double sum = 0;
    for (auto it = rows.rows(); !it->isDone(); it->next()) {
        IKdbClientRow& row = it->current();
        if (!keep(fieldOf(row, u"RessourceName"))) continue;
        auto value = attributeOf(fieldOf(row, u"RessourceAttributes"), r.separator, attribute);
        if (!value) continue;
        auto number = numberOf(*value);
        if (!number) {
            logBook().log(u"The attribute " + attribute + u" of row " + long_to_iastring(row.number()) + u" is not a number: '" +
                              *value + u"'; it adds nothing.",
                          __LINE__);
            continue;
        }
        note(u"Add " + *value + u" for attribute " + attribute + u".", __LINE__);
        sum += *number;
    }
    note(u"Sum is " + numberText(sum) + u" for attribute " + attribute + u".", __LINE__);
    return sum;
}

iastring CIaRessourceManager::isFree(const CRessources& r) {
    KTRACE(logBook());
    requireKnownType(r);
    // The ledger is asked first, so a reserved resource is never looked up in the system.
    if (isReserved(r)) {
        note(u"Ressource is not free: reserved.", __LINE__);
        return u"false";
    }
    if (isOccupied(r) == u"true") {
        note(u"Ressource is not free: occupied.", __LINE__);
        return u"false";
    }
    return u"true";
}

// ---- changes of the ledger --------------------------------------------------------------

iastring CIaRessourceManager::reserve(const CRessources& r) {
    KTRACE(logBook());
    requireKnownType(r);
    // Space needs an amount; every other type needs an id or a name to be found again.
    if (r.type == FSSPACE) {
        // Its path is required where the space is looked at.
        if (!attributeOf(r.attributes, r.separator, u"Freespace"))
            fail(u"osmod.resmg.descriptionIncomplete", {r.context, u"FSSPACE", u"the attribute Freespace (kilobytes)"}, __LINE__);
    } else if (r.id.empty() && r.name.empty()) {
        fail(u"osmod.resmg.descriptionIncomplete", {r.context, typeName(r.type), u"RessourceId or RessourceName"}, __LINE__);
    }
    iastring result = u"false";
    // The tests and the insert are one write transaction: of two callers racing for one
    // resource the second sees the first's reservation.
    ledgerTransaction([&] {
        // MOVE applies only to a numeric id, and runs inside the same transaction.
        if (r.onConflict == MOVE && r.type != FSSPACE && !r.id.empty()) {
            result = reserveMoved(r);
            return;
        }
        const bool occupied = isOccupied(r) == u"true";
        // Asked only when the resource is not occupied.
        const bool reserved = !occupied && isReserved(r);
        if (!occupied && !reserved) {
            result = insert(r);
        } else if (r.onConflict == MYIGNORE) {
            // Ignored: an occupied resource is reserved all the same, a reserved one stays so.
            note(occupied ? u"Ressource is occupied; OnConflict is MYIGNORE." : u"Ressource is already reserved; OnConflict is MYIGNORE.",
                 __LINE__);
            // An occupied but unreserved resource gets its row; an already reserved one answers
            // "true" without a second row. With any other OnConflict, including MOVE without an
            // id, a conflict answers "false".
            result = occupied && !isReserved(r) ? insert(r) : iastring(u"true");
        } else {
            note(occupied ? u"Nothing to do. Ressource is occupied." : u"Nothing to do. Ressource is already reserved.", __LINE__);
        }
    });
    return result;
}

// OnConflict MOVE: the next id from RessourceId on that is neither occupied nor held by a
// reservation of this type and key (under any name); the answer is the id reserved.
iastring CIaRessourceManager::reserveMoved(const CRessources& r) {
    KTRACE(logBook());
    // Numeric ids of every row of this type and key. Texts over 10 digits or not numeric are
    // ignored.
    std::set<unsigned long> held;
    if (!noLedger(r))
        for (auto it = select(r, args_t{})->rows(); !it->isDone(); it->next()) {
            const iastring id = fieldOf(it->current(), u"RessourceId");
            if (stringIsNumeral(id) && id.size() <= 10) held.insert(std::stoul(quillon::toUtf8(id)));
        }
    // `validate` has already required a numeral within range for PORT, USER and GROUP ids.
    const unsigned long first = std::stoul(quillon::toUtf8(r.id));
    const unsigned long last = r.type == PORT ? kMaxPort : kMaxAccountId;
    CRessources candidate = r;
    // For example, PORT 8080 held, with 8081 used by a service: 8082 is inserted and "8082"
    // returned. The search ends at `last` or after `kMoveAttempts` tries.
    for (unsigned long id = first, n = 0; id <= last && n < kMoveAttempts; ++id, ++n) {
        candidate.id = long_to_iastring((long long)id);
        if (held.count(id) || isOccupied(candidate) == u"true") continue;
        if (id != first) logBook().log(u"Ressource id " + r.id + u" is taken; moved to " + candidate.id + u".", __LINE__);
        insert(candidate);
        return candidate.id;
    }
    note(u"Nothing to do. No free ressource id from " + r.id + u" on.", __LINE__);
    return u"false";
}

iastring CIaRessourceManager::insert(const CRessources& r) {
    KTRACE(logBook());
    const args_t values{{u"RessourceType", typeName(r.type)},
                        {u"RessourceId", r.id},
                        {u"RessourceName", r.name},
                        {u"ReserveKey", r.key},
                        {u"RessourceAttributes", r.attributes}};
    // A preview only records the row, noting that the table would also be created when it is
    // missing.
    if (previewing()) {
        m_planned.push_back((noLedger(r) ? u"would create " + r.tableName + u" and add " : u"would add ") + row_to_iastring(values));
        return u"true";
    }
    CIaRef<IKdbClientTable> table = ledger(r);
    try {
        table->insertRow(values);
    } catch (const EKdException& e) {
        // On a failed insert, the rows holding the same id (or the same name when there is no id)
        // are shown in the error.
        const args_t tests = r.id.empty() ? args_t{{u"RessourceName", r.name}} : args_t{{u"RessourceId", r.id}};
        failText(u"Ressourcemanager: Could not reserve the ressource Id=" + r.id + u" Name=" + r.name + u" with type: " +
                     typeName(r.type),
                 u"PROBLEM: Ressource already reserved with the following parameters: " + tableRowsText(*select(r, tests), -1) +
                     u"(" + e.getText() + u")",
                 __LINE__);
    }
    note(u"Insert to " + r.tableName + u": " + row_to_iastring(values), __LINE__);
    return u"true";
}

iastring CIaRessourceManager::unreserve(const CRessources& r) {
    KTRACE(logBook());
    iastring result = u"false";
    ledgerTransaction([&] {
        // Uses the full match, attributes included, before a row is picked.
        if (!isReserved(r)) {
            note(u"Nothing to do. Ressource is not reserved.", __LINE__);
            return;
        }
        const iastring problem = u"Ressourcemanager: Could not reserve the ressource Id=" + r.id + u" Name=" + r.name +
                                 u" with type: " + typeName(r.type);
        // Id and name are both tested, even when empty. The first row with equal attributes is
        // taken, or any row when none are given.
        auto rows = select(r, {{u"RessourceId", r.id}, {u"RessourceName", r.name}})->rows();
        for (; !rows->isDone(); rows->next())
            if (r.attributes.empty() || fieldOf(rows->current(), u"RessourceAttributes") == r.attributes) break;
        if (rows->isDone()) {
            failText(problem,
                     u"PROBLEM: Ressource is reserved with different parameters: " +
                         tableRowsText(*select(r, givenValues(r, false)), -1) + u".",
                     __LINE__);
        }
        IKdbClientRow& row = rows->current();
        note(u"Update " + r.tableName + u":" + row_to_iastring(rowMap(row)), __LINE__);
        if (previewing()) {
            m_planned.push_back(u"would remove row " + long_to_iastring(row.number()) + u" " + row_to_iastring(rowMap(row)));
            result = u"true";
            return;
        }
        try {
            // The row is found again by its row number and deleted through that one-row selection.
            ledger(r)->select(u"rowid = " + long_to_iastring(row.number()))->deleteAllRows();
        } catch (const EKdException& e) {
            failText(problem, u"PROBLEM: " + e.getText(), __LINE__);
        }
        result = u"true";
    });
    return result;
}

iastring CIaRessourceManager::reset(const CRessources& r) {
    KTRACE(logBook());
    // "1=1" leaves a base condition for the AND. Without TableWhere or a type, every row of the
    // table goes; with PORT, every PORT row goes, whatever its key.
    iastring where = stringTrim(r.tableWhere).empty() ? iastring(u"1=1") : u"( " + r.tableWhere + u" )";
    args_t bound;
    if (r.type != UNKNOWNTYPE) addTests(where, bound, {{u"RessourceType", typeName(r.type)}});
    // In a preview without a table, there is nothing to remove.
    if (noLedger(r)) return u"true";
    CIaRef<IKdbClientTable> table = ledger(r);
    try {
        if (previewing()) {
            // Lists each row the deletion would take.
            for (auto rows = table->selectBound(where, bound)->rows(); !rows->isDone(); rows->next())
                m_planned.push_back(u"would remove row " + long_to_iastring(rows->current().number()) + u" " +
                                    row_to_iastring(rowMap(rows->current())));
            return u"true";
        }
        table->selectBound(where, bound)->deleteAllRows();
    } catch (const EKdException& e) {
        logBook().log(u"Table " + r.tableName + u" with condition " + where + u": " + e.getText(), __LINE__);
        fail(u"osmod.getTableFailed", {r.tableName}, __LINE__);
    }
    logBook().log(u"Reservations of type " + typeName(r.type) + u" removed from " + r.tableName + u" where " + where, __LINE__);
    return u"true";
}
