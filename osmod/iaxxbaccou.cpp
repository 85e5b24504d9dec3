/*
 * Carries out the rows of table tOS_ACCOUNTS on user and group accounts through the system's
 * account service. runRow maps a row and sets its OPMODE. It then either only validates the row
 * (EVALTABLE, through evalAccountMap) or runs doRow, which judges preconditions in judgeRow and
 * then creates, removes, changes, or reads and compares the account. Setters and checks run inside
 * libraryStep, which turns a library exception into a failure message and otherwise reports
 * success. In GETINFO, value(NEEDED) cells are filled from the account and runRow writes the row
 * back. planRow judges a row the same way for a preview and describes what would change.
 */
#include "osmod/iaxxbaccou.h"

#include <optional>

#include "host/gui.h"
#include "host/sy/filesystem.h"

namespace {

// A cell asking GETINFO for this field's value; setters, plans and the CHECKIF and CHECKIFNOT
// comparisons skip it as a placeholder.
const iastring kNeeded = u"value(NEEDED)";
// Written in USERHOME of a REMOVE row, it removes a user but keeps the home directory.
const iastring kNotRemove = u"value(NOTREMOVE)";
const iastring kTypeNeeded = u"VALUE(NEEDED)";  // AccountType is upper-cased
const iastring kModes[] = {u"CREATE", u"REMOVE", u"CHANGE", u"GETINFO", u"CHECKIF", u"CHECKIFNOT"};
// Shown as the list of valid words when doRow meets an OPMODE it does not know.
const iastring kModeList = u"CREATE | REMOVE | CHANGE | GETINFO | CHECKIF | CHECKIFNOT";

// An exact, case-sensitive match against kModes.
bool isMode(const iastring& mode) {
    for (const auto& m : kModes)
        if (mode == m) return true;
    return false;
}

bool isTypeWord(const iastring& type) {
    return type == u"USER" || type == u"GROUP" || type == u"NONE" || type == kTypeNeeded;
}

// The text is upper-cased first, so "user" gives SY_ACCOUNT_USER. Anything but USER or GROUP,
// including empty text, gives SY_ACCOUNT_NONE.
eSyAccountType typeOf(const iastring& text) {
    const iastring t = stringToUpper(text);
    return t == u"USER" ? SY_ACCOUNT_USER : t == u"GROUP" ? SY_ACCOUNT_GROUP : SY_ACCOUNT_NONE;
}

// judgeRow uses it to write the found account's type into a row that said NONE or VALUE(NEEDED).
iastring typeName(eSyAccountType type) {
    return type == SY_ACCOUNT_USER ? u"USER" : type == SY_ACCOUNT_GROUP ? u"GROUP" : u"NONE";
}

// A cell that asks for a value or keeps the home is no value to set or compare.
bool isPlaceholder(const iastring& v) { return v == kNeeded || v == kNotRemove; }

// Field checks of evalTable.
bool validCondition(const iastring& v) { return v.empty() || v == u"NO" || v == u"FALSE" || v == u"YES" || v == u"TRUE"; }
bool validOpMode(const iastring& v) { return v.empty() || isMode(v); }
bool validType(const iastring& v) { return v.empty() || isTypeWord(v); }
bool validPath(const iastring& v) {
    // An empty cell and value(NEEDED) pass; any other text must be a path the file system calls
    // valid.
    return v.empty() || v == kNeeded || CMoObjects::getSyslibFactory().getFileSystem().isValidPath(v);
}

// Every column's value(NEEDED) cell takes what GETINFO found; a password is never read back.
constexpr auto X = CColumn::TEXT;
constexpr auto N = CColumn::NEEDED;
// This file reads the columns under their upper-cased names, except AccountMembership as
// MEMBERSHIP and AccountDescription as DESCRIPTION, the last argument of those two columns.
const CColumns kColumns{{{u"Condition", X, CColumn::NEVER, validCondition},
                         {u"OpMode", X, CColumn::NEVER, validOpMode},
                         {u"AccountName", X, N},  // the first after these two: a plan's target
                         {u"AccountId", X, N},
                         {u"AccountType", CColumn::UPPER, N, validType},
                         {u"AccountMembership", X, N, nullptr, u"MEMBERSHIP"},
                         {u"MembershipSeparator"},
                         {u"PrimaryGroup", X, N},
                         {u"UserHome", X, N, validPath},
                         {u"UserShell", X, N, validPath},
                         {u"UserPassword"},
                         {u"AccountDescription", X, N, nullptr, u"DESCRIPTION"}},
                        false};
const CRunPolicy kPolicy{.falseSticks = true, .unreadableTableText = u"Read Table tOS_ACCOUNTS"};
const CTableTraits kTraits{u"tOS_ACCOUNTS", u"accounts", u"ACCOUNTSDO", u"iaxxbaccou", kColumns, kPolicy};

// Clears the GUI's status text on every way out.
class CStatusText {
public:
    explicit CStatusText(const iastring& text) { CMoObjects::getGui().statusDisplay(text); }
    // Runs on every exit, exceptions included, so a failed step never leaves its status text
    // standing.
    ~CStatusText() { CMoObjects::getGui().statusDisplay(u""); }
    // Copying is deleted so the status text is blanked only once.
    CStatusText(const CStatusText&) = delete;
    CStatusText& operator=(const CStatusText&) = delete;
};

// A uid or gid as the account files hold it; (id_t)-1 means "no id" to the system.
std::optional<id_t> idNumber(const iastring& text) {
    // Non-numerals and texts of more than ten digits are refused before conversion, so
    // iastring_to_long cannot overflow.
    if (!stringIsNumeral(text) || text.size() > 10) return std::nullopt;
    const long long v = iastring_to_long(text);
    // 0xFFFFFFFF itself is refused as the no-id value: "4294967294" gives an id, while
    // "4294967295" and "9999999999" give none.
    if (v >= 0xFFFFFFFFLL) return std::nullopt;
    return id_t(v);
}

// What would break a line of etc/passwd or etc/group.
bool breaksEntry(const iastring& v) { return v.find_first_of(iastring(u":\n\r\0", 4)) != iastring::npos; }

}  // namespace

// The table name, words and columns reach CTableClass through kTraits.
CIaOsAccounts::CIaOsAccounts() : CTableClass(kTraits) {}

// Every lookup of an account or group by name or id goes through this service.
ISyAccountService& CIaOsAccounts::accounts() { return getSyslibFactory().getAccountService(); }

// ---- the row ------------------------------------------------------------------------------

void CIaOsAccounts::mapDefaults(args_t& map) {
    // A row without a type is treated as NONE, which judgeRow replaces by the type of the account
    // it finds.
    if (value(map, u"ACCOUNTTYPE").empty()) map[u"ACCOUNTTYPE"] = u"NONE";
    // The separator defaults to a comma only when memberships are given, so "wheel,adm" names two
    // groups.
    if (!value(map, u"MEMBERSHIP").empty() && value(map, u"MEMBERSHIPSEPARATOR").empty()) map[u"MEMBERSHIPSEPARATOR"] = u",";
    logBook().log(row_to_iastring(map), __LINE__);
}

CTableRun::CRowOutcome CIaOsAccounts::runRow(IKdbClientRow& row, const iastring& opmode) {
    args_t map = rowToMap(row);
    // Under the run word or EVALTABLE, the row keeps its stored OPMODE. Any other opmode replaces
    // it, and a change from a different stored mode is logged.
    if (opmode != m_traits.doWord && opmode != u"EVALTABLE") {
        const iastring old = value(map, u"OPMODE");
        if (!old.empty() && old != opmode)
            logBook().log(u"OPMODE of KeyDB entry of AccountName " + value(map, u"ACCOUNTNAME") + u" has changed from " + old +
                              u" to " + opmode + u".",
                          __LINE__);
        map[u"OPMODE"] = opmode;
    }
    CRowOutcome out;
    // Results are the words "true" and "false"; only "false" counts as failure.
    out.result = opmode == u"EVALTABLE" ? evalAccountMap(map) : doRow(map);
    out.failed = out.result == u"false";
    // A GETINFO row also fails when its filled values cannot be written back, even after every
    // read succeeded.
    if (value(map, u"OPMODE") == u"GETINFO" && accountMapToTable(row, map) == u"false") out.failed = true;
    return out;
}

iastring CIaOsAccounts::accountMapToTable(IKdbClientRow& row, const args_t& map) {
    KTRACE_SECTION_HERE(logBook());
    try {
        // A refused write logs the key database's reason and answers "false".
        if (writeBackRow(row, map) == u"true") return u"true";
    } catch (const EQuillonException& e) {
        // The key database's text is logged, and the failure is then handled like a refused write.
        logBook().log(e.getText(), __LINE__);
    }
    // Reached after a refused write or an exception of the key database; the row's values go to
    // the log with the table name.
    logBook().log(row_to_iastring(map) + u" in table tOS_ACCOUNTS.", __LINE__);
    message(u"osmod.setRowFailed", KIND_WARNING, {u"tOS_ACCOUNTS"}, __LINE__);
    return u"false";
}

void CIaOsAccounts::precondition(const char16_t* key, const args_t& map, int line) {
    // The whole row goes into the error message before the row is failed.
    message(areaId(key), KIND_ERROR, {row_to_iastring(map)}, line);
    fail();
}

void CIaOsAccounts::notValid(const args_t& map, const iastring& shown, const iastring& field, const iastring& valid) {
    // The message names the row, the offending value as shown, the field and the valid form.
    message(u"osmod.entryParameterNotValid", KIND_ERROR, {row_to_iastring(map), shown, field, valid}, __LINE__);
    fail();
}

// The library's own text goes only to the log; the message names the row.
void CIaOsAccounts::libraryFailed(const ESyException& e, const iastring& id, const args_t& map, int line) {
    logBook().log(e.getText(), line);
    message(id, KIND_ERROR, {row_to_iastring(map)}, line);
    fail();
}

// Text that would break an entry of the account files, or an id that is no number, fails
// the row before anything is changed.
void CIaOsAccounts::checkFieldTexts(const args_t& map) {
    // Shown as the valid form for every text field that breaks an entry.
    const iastring plain = u"a text without ':' or line breaks";
    for (const char16_t* key : {u"ACCOUNTNAME", u"PRIMARYGROUP", u"DESCRIPTION", u"USERHOME", u"USERSHELL"})
        if (breaksEntry(value(map, key))) notValid(map, value(map, key), key, plain);
    // Memberships are checked one group at a time after splitting at the row's separator.
    for (const auto& group : stringSplit(value(map, u"MEMBERSHIP"), value(map, u"MEMBERSHIPSEPARATOR")))
        if (breaksEntry(group)) notValid(map, group, u"MEMBERSHIP", plain);
    if (value(map, u"USERPASSWORD").find_first_of(iastring(u"\n\r\0", 3)) != iastring::npos)
        notValid(map, u"*...", u"USERPASSWORD", u"a password without line breaks");
    const iastring id = value(map, u"ACCOUNTID");
    // Empty and placeholder ids pass; any other id must be a number idNumber accepts.
    if (!id.empty() && !isPlaceholder(id) && !idNumber(id)) notValid(map, id, u"ACCOUNTID", u"a decimal number below 4294967295");
}

CIaRef<ISyAccount> CIaOsAccounts::findRowAccount(const args_t& map) {
    const iastring name = value(map, u"ACCOUNTNAME"), id = value(map, u"ACCOUNTID");
    const eSyAccountType type = typeOf(value(map, u"ACCOUNTTYPE"));
    try {
        // A usable name wins over the id, and a placeholder name falls through to the id. So name
        // value(NEEDED) with id "1001" looks up id 1001, and with neither usable the result is
        // empty.
        if (!name.empty() && !isPlaceholder(name)) return accounts().findAccount(name, type);
        if (auto number = idNumber(id)) return accounts().findAccountById(*number, type);
        return {};
    } catch (const ESyException& e) {
        // A lookup error is reported as a failed name precondition.
        libraryFailed(e, areaId(u"PreconditionName"), map, __LINE__);
    }
}

CIaRef<ISyAccount> CIaOsAccounts::rowAccount(const args_t& map) {
    CIaRef<ISyAccount> account = findRowAccount(map);
    // Turned into an exception so callers inside libraryStep report a missing account as their
    // step's failure.
    if (!account)
        throw ESyException(ESyException::NOT_FOUND, 0, u"The account " + value(map, u"ACCOUNTNAME") + u" does not exist");
    return account;
}

CIaRef<ISyUser> CIaOsAccounts::rowUser(const args_t& map) {
    // refCast gives null for an account that is not a user, which becomes NOT_SUPPORTED.
    CIaRef<ISyUser> user = refCast<ISyUser>(rowAccount(map));
    if (!user) throw ESyException(ESyException::NOT_SUPPORTED, 0, u"The account " + value(map, u"ACCOUNTNAME") + u" is not a user");
    return user;
}

// The preconditions of a row, in their order; a failed one is reported and fails the row.
CIaOsAccounts::eJudged CIaOsAccounts::judgeRow(args_t& map) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    book.log(u"The following account is processed: " + row_to_iastring(map), __LINE__);
    // A false condition skips the row before any check is made.
    if (conditionFalse(map)) {
        book.log(u"Nothing to do for account " + row_to_iastring(map) + u", since condition is false!", __LINE__);
        return SKIP;
    }
    const iastring mode = value(map, u"OPMODE");
    if (!isMode(mode)) precondition(u"PreconditionOpMode", map, __LINE__);
    const iastring type = value(map, u"ACCOUNTTYPE");
    // The type must be a type word, CREATE needs a concrete USER or GROUP, and VALUE(NEEDED) is
    // allowed only with GETINFO.
    if (!isTypeWord(type) || (mode == u"CREATE" && type == u"NONE") || (type == kTypeNeeded && mode != u"GETINFO"))
        precondition(u"PreconditionType", map, __LINE__);
    const iastring name = value(map, u"ACCOUNTNAME"), id = value(map, u"ACCOUNTID");
    // A name or id counts only when it is neither empty nor a placeholder.
    if ((name.empty() || isPlaceholder(name)) && (id.empty() || isPlaceholder(id)))
        precondition(u"PreconditionNameIdEmpty", map, __LINE__);
    checkFieldTexts(map);
    // GETINFO cannot read a password back, so asking for one is refused.
    if (mode == u"GETINFO" && value(map, u"USERPASSWORD") == kNeeded) notValid(map, u"*...", u"USERPASSWORD", u"");
    // CREATE needs a name even when an id is given.
    if (mode == u"CREATE" && name.empty()) precondition(u"PreconditionName", map, __LINE__);

    CIaRef<ISyAccount> existing = findRowAccount(map);
    // Only CREATE and REMOVE may name an account that does not exist.
    if (!existing && mode != u"CREATE" && mode != u"REMOVE") {
        book.log(u"The Account " + (name.empty() ? id : name) + u" does not exist!", __LINE__);
        precondition(u"PreconditionName", map, __LINE__);
    }
    // From here on the map holds a real type, so a NONE row naming an existing user runs the
    // user-only steps of change and check.
    if (existing && (type == u"NONE" || type == kTypeNeeded)) map[u"ACCOUNTTYPE"] = typeName(existing->type());
    if (value(map, u"ACCOUNTTYPE") == u"GROUP") {
        for (const char16_t* key : {u"USERHOME", u"USERSHELL", u"USERPASSWORD", u"PRIMARYGROUP"})
            if (!value(map, key).empty()) {
                book.log(u"USERHOME, USERSHELL, USERPASSWORD and PRIMARYGROUP does not make sense for accounttype GROUP.",
                         __LINE__);
                // The first of these fields that is set fails the row.
                precondition(u"PreconditionGroupSpecific", map, __LINE__);
            }
        // POSIX groups have no description and do not nest: refused before anything is made.
        if ((mode == u"CREATE" || mode == u"CHANGE") &&
            (!value(map, u"DESCRIPTION").empty() || !value(map, u"MEMBERSHIP").empty())) {
            book.log(u"DESCRIPTION and MEMBERSHIP cannot be set for accounttype GROUP on this system.", __LINE__);
            precondition(u"PreconditionGroupSpecific", map, __LINE__);
        }
    }
    // doRow reports a REMOVE of a missing account as succeeded without touching the system.
    if (mode == u"REMOVE" && !existing) {
        book.log(u"Account " + name + u" does not exist. Nothing to remove!", __LINE__);
        return NOTHING_TO_REMOVE;
    }
    const iastring primary = value(map, u"PRIMARYGROUP");
    // The primary group must exist as a group unless GETINFO reads it; a lookup error counts as
    // not found.
    if (!primary.empty() && mode != u"GETINFO" && !isPlaceholder(primary)) {
        bool found = false;
        try {
            found = bool(accounts().findAccount(primary, SY_ACCOUNT_GROUP));
        } catch (const ESyException& e) {
            book.log(e.getText(), __LINE__);
        }
        if (!found) {
            book.log(u"The Primary Group " + primary + u" does not exist.", __LINE__);
            precondition(u"PreconditionPrimaryGroup", map, __LINE__);
        }
    }
    // Name and id must belong to one account, compared as text. A row with name bob and id "1002"
    // fails when bob's id is 1001.
    if (mode != u"CREATE" && !name.empty() && !id.empty() && !isPlaceholder(id) && existing &&
        long_to_iastring(existing->id()) != id)
        precondition(u"PreconditionNameId", map, __LINE__);
    return READY;
}

iastring CIaOsAccounts::doRow(args_t& map) {
    KTRACE(logBook());
    const eJudged judged = judgeRow(map);
    // A skipped row counts as succeeded.
    if (judged == SKIP) return u"true";
    if (judged == NOTHING_TO_REMOVE) {
        message(areaId(u"removeAccountSucceeded"), KIND_INFO, {row_to_iastring(map)}, __LINE__);
        return u"true";
    }
    const iastring mode = value(map, u"OPMODE");
    if (mode == u"CREATE") return createAccount(map);
    if (mode == u"REMOVE") return removeAccount(map);
    if (mode == u"CHANGE") return changeAccount(map);
    if (mode == u"GETINFO" || mode == u"CHECKIF" || mode == u"CHECKIFNOT") return checkAccount(map);
    // Reached only by a mode outside the branches above; kModeList names the valid words.
    notValid(map, mode, u"OPMODE", kModeList);
}

// A preview judges the row as a run does; the checks, which change nothing, run.
// The entries a CREATE would write; what the row leaves open the system chooses.
iastring CIaOsAccounts::newAccountPlan(const args_t& map) {
    // Empty and placeholder cells are shown as the text given by open, what the system would
    // choose.
    auto field = [&map](const char16_t* key, const char16_t* open) {
        const iastring v = value(map, key);
        return v.empty() || isPlaceholder(v) ? iastring(open) : v;
    };
    const iastring name = value(map, u"ACCOUNTNAME");
    // Anything but USER is described as a group line: name, x, id.
    if (value(map, u"ACCOUNTTYPE") != u"USER")
        return u"would create the group: group " + name + u":x:" + field(u"ACCOUNTID", u"(next free)") + u":";
    // Written like passwd and shadow lines; a given password is shown as "*...", and none as a
    // locked entry.
    iastring text = u"would create the user: passwd " + name + u":x:" + field(u"ACCOUNTID", u"(next free)") + u":" +
                    field(u"PRIMARYGROUP", u"(default group)") + u":" + field(u"DESCRIPTION", u"") + u":" +
                    field(u"USERHOME", u"(default home)") + u":" + field(u"USERSHELL", u"(default shell)") + u", shadow " +
                    name + u":" + (field(u"USERPASSWORD", u"").empty() ? u"! (locked)" : u"*...") + u", home directory made";
    // Groups are trimmed, and blank pieces are left out of the description.
    for (const auto& g : stringSplit(field(u"MEMBERSHIP", u""), value(map, u"MEMBERSHIPSEPARATOR")))
        if (!stringTrim(g).empty()) text += u", group " + stringTrim(g) + u" member " + name;
    return text;
}

CPlan CIaOsAccounts::planRow(IKdbClientRow& row, args_t& map) {
    (void)row;
    KTRACE(logBook());
    const eJudged judged = judgeRow(map);
    const iastring mode = value(map, u"OPMODE"), target = rowTarget(map);
    if (judged == SKIP) return plan(CPlan::IN_SYNC, mode, target, u"skipped: the condition is false");
    if (judged == NOTHING_TO_REMOVE) return plan(CPlan::IN_SYNC, mode, target, u"does not exist: nothing to remove");
    const iastring kind = stringToLower(value(map, u"ACCOUNTTYPE"));
    // With --diff the account files are edited in memory as the row would edit them.
    CIaRef<ISyAccountFilesPlan> files = CMoObjects::getPreview().diffs() ? accounts().planFileEdits() : nullptr;
    auto changed = [&](const iastring& details) {
        if (!files) return plan(CPlan::CHANGE, mode, target, details);
        return plan(CPlan::CHANGE, mode, target, details + u"\n" + planDiffs(files->edits(), {value(map, u"USERPASSWORD")}));
    };
    if (mode == u"REMOVE") {
        const bool keepHome = kind == u"user" && value(map, u"USERHOME") == kNotRemove;
        // findRowAccount cannot be empty here: a missing account already returned
        // NOTHING_TO_REMOVE from judgeRow.
        if (files) files->remove(findRowAccount(map)->name(), kind == u"user" ? SY_ACCOUNT_USER : SY_ACCOUNT_GROUP);
        return changed(u"would remove the " + kind + (kind != u"user" ? u"" : keepHome ? u", keeping its home" : u" and its home"));
    }
    // A CREATE of an existing account is planned like CHANGE, as createAccount turns into
    // changeAccount.
    if (mode == u"CREATE" && !findRowAccount(map)) {
        if (files) {
            if (value(map, u"ACCOUNTTYPE") == u"USER") {
                // The in-memory files get the same new user a CREATE would hand the service.
                files->createUser(newUserOf(map));
            } else {
                const iastring id = value(map, u"ACCOUNTID");
                files->createGroup(value(map, u"ACCOUNTNAME"), isPlaceholder(id) ? iastring() : id);
            }
        }
        return changed(newAccountPlan(map));
    }
    if (mode == u"CREATE" || mode == u"CHANGE") {
        // pendingChanges also records the edits in files when diffs are on.
        const iastringlist changes = pendingChanges(map, files.get());
        if (changes.empty()) return plan(CPlan::IN_SYNC, mode, target, u"nothing to change");
        return changed(u"would set " + stringJoin(changes, u", "));
    }
    // The read-only modes run their real checks, so the plan is only IN_SYNC when the checks pass.
    if (checkAccount(map) == u"true") return plan(CPlan::IN_SYNC, mode, target, u"checked");
    return plan(CPlan::FAIL, mode, target, u"the account differs from the row (see the log)");
}

// What CHANGE would set on the row's account: the values that do not hold yet.
iastringlist CIaOsAccounts::pendingChanges(const args_t& map, ISyAccountFilesPlan* files) {
    auto given = [&map](const char16_t* key) {
        const iastring v = value(map, key);
        return !v.empty() && !isPlaceholder(v);
    };
    CIaRef<ISyAccount> account = rowAccount(map);
    CIaRef<ISyUser> user = refCast<ISyUser>(account);
    iastringlist out;
    // Each change as the field of etc/passwd, etc/group or etc/shadow it writes, before and after.
    const iastring file = user ? u"passwd " : u"group ";
    const iastring name = account->name();
    if (given(u"MEMBERSHIP"))
        for (const auto& g : stringSplit(value(map, u"MEMBERSHIP"), value(map, u"MEMBERSHIPSEPARATOR")))
            if (!account->isMember(stringTrim(g))) {
                out.push_back(u"group " + stringTrim(g) + u" member " + name);
                if (files) files->setMember(stringTrim(g), name, true);
            }
    if (given(u"PRIMARYGROUP") && user) {
        CIaRef<ISyAccount> group = accounts().findAccount(value(map, u"PRIMARYGROUP"), SY_ACCOUNT_GROUP);
        CIaRef<ISyGroup> now = user->primaryGroup();
        // With no resolvable primary group, the current GID is shown as a number.
        const iastring was = now ? now->name() : long_to_iastring((long long)user->primaryGroupId());
        // Holding is judged by GID, so another name of the current primary group counts as held; a
        // group that cannot be found is listed as a change.
        if (!group || group->id() != user->primaryGroupId()) {
            out.push_back(u"passwd group " + was + u" -> " + value(map, u"PRIMARYGROUP"));
            if (files) files->setPrimaryGroup(name, value(map, u"PRIMARYGROUP"));
        }
    }
    auto field = [&](ISyAccountFilesPlan::eField f, const iastring& label, const iastring& now, const char16_t* key) {
        // Only given values that differ from the account's current value are listed.
        if (!given(key) || now == value(map, key)) return;
        out.push_back(label + now + u" -> " + value(map, key));
        if (files) files->setField(name, f, value(map, key));
    };
    // A group's description is refused before this; only a user's reaches a file.
    if (user) field(ISyAccountFilesPlan::DESCRIPTION, file + u"description ", account->description(), u"DESCRIPTION");
    else if (given(u"DESCRIPTION") && account->description() != value(map, u"DESCRIPTION"))
        out.push_back(file + u"description " + account->description() + u" -> " + value(map, u"DESCRIPTION"));
    // Home, shell and password are handled only for a user row whose type is USER.
    if (user && value(map, u"ACCOUNTTYPE") == u"USER") {
        field(ISyAccountFilesPlan::HOME, u"passwd home ", user->homeDirectory(), u"USERHOME");
        field(ISyAccountFilesPlan::SHELL, u"passwd shell ", user->loginShell(), u"USERSHELL");
        // The password is compared through checkPassword and listed only as "*...".
        if (given(u"USERPASSWORD") && !user->checkPassword(value(map, u"USERPASSWORD"))) {
            out.push_back(u"shadow password *...");
            if (files) files->setPassword(name);
        }
    }
    return out;
}

// ---- create, change, remove -------------------------------------------------------------------

iastring CIaOsAccounts::createAccount(args_t& map) {
    KTRACE(logBook());
    const iastring name = value(map, u"ACCOUNTNAME");
    // An existing account turns CREATE into CHANGE.
    if (findRowAccount(map)) {
        logBook().log(u"Account " + name + u" exists already.", __LINE__);
        return changeAccount(map);
    }
    CStatusText status(u"Creating... " + name);
    try {
        if (value(map, u"ACCOUNTTYPE") == u"USER") {
            accounts().createUser(newUserOf(map));
        } else {
            const iastring id = value(map, u"ACCOUNTID");
            // A placeholder id becomes empty, so no id is handed to createGroup.
            accounts().createGroup(name, isPlaceholder(id) ? iastring() : id);
        }
    } catch (const ESyException& e) {
        libraryFailed(e, areaId(u"createAccountFailed"), map, __LINE__);
    }
    // The created account then goes through changeAccount for the fields given. Setters whose
    // value already holds change nothing, and the success message only follows a "true".
    const iastring result = changeAccount(map);
    if (result == u"true") message(areaId(u"createAccountSucceeded"), KIND_INFO, {row_to_iastring(map)}, __LINE__);
    return result;
}

CSyNewUser CIaOsAccounts::newUserOf(const args_t& map) {
    auto given = [&map](const char16_t* key) {
        const iastring v = value(map, key);
        // Placeholder cells become empty text, so CSyNewUser gets no value from value(NEEDED) or
        // value(NOTREMOVE).
        return isPlaceholder(v) ? iastring() : v;
    };
    CSyNewUser user;
    user.name = value(map, u"ACCOUNTNAME");
    user.id = given(u"ACCOUNTID");
    user.primaryGroup = given(u"PRIMARYGROUP");
    for (const auto& g : stringSplit(given(u"MEMBERSHIP"), value(map, u"MEMBERSHIPSEPARATOR"))) user.groups.push_back(stringTrim(g));
    user.description = given(u"DESCRIPTION");
    user.home = given(u"USERHOME");
    user.shell = given(u"USERSHELL");
    user.password = given(u"USERPASSWORD");
    return user;
}

iastring CIaOsAccounts::changeAccount(const args_t& map) {
    KTRACE(logBook());
    CStatusText status(u"Changing account ... " + value(map, u"ACCOUNTNAME"));
    auto given = [&map](const char16_t* key) {
        const iastring v = value(map, key);
        return !v.empty() && !isPlaceholder(v);
    };
    // Every given field is set even after another fails; one "false" keeps the whole result
    // "false".
    iastring result = u"true";
    auto apply = [&result](const iastring& r) {
        if (r == u"false") result = u"false";
    };
    if (given(u"MEMBERSHIP")) apply(setAccountMembership(map));
    if (given(u"PRIMARYGROUP")) apply(setPrimaryGroup(map));
    if (given(u"DESCRIPTION")) apply(setDescription(map));
    // Home, shell and password are only set for users, after the type was resolved in judgeRow.
    if (value(map, u"ACCOUNTTYPE") == u"USER") {
        if (given(u"USERHOME")) apply(setUserHome(map));
        if (given(u"USERSHELL")) apply(setUserShell(map));
        if (given(u"USERPASSWORD")) apply(setUserPassword(map));
    }
    // The success message is logged whatever result holds.
    message(areaId(u"changeAccountSucceeded"), KIND_INFO, {row_to_iastring(map)}, __LINE__);
    return result;
}

iastring CIaOsAccounts::removeAccount(const args_t& map) {
    KTRACE(logBook());
    {
        CStatusText status(u"Deleting... " + value(map, u"ACCOUNTNAME"));
        try {
            CIaRef<ISyAccount> account = rowAccount(map);
            CIaRef<ISyUser> user = refCast<ISyUser>(account);
            // Only a user whose USERHOME cell is value(NOTREMOVE) keeps the home; groups and other
            // users go through remove.
            if (user && value(map, u"USERHOME") == kNotRemove)
                user->removeWithoutHome();
            else
                account->remove();
        } catch (const ESyException& e) {
            libraryFailed(e, areaId(u"removeAccountFailed"), map, __LINE__);
        }
    }
    message(areaId(u"removeAccountSucceeded"), KIND_INFO, {row_to_iastring(map)}, __LINE__);
    return u"true";
}

// Runs one library step and returns its result. The message ids are areaId of an empty key plus
// the step name plus Failed or Succeeded, so part setMembership gives setMembershipFailed. An
// ESyException is logged and reported under the failed id.
template <class F>
iastring CIaOsAccounts::libraryStep(const args_t& map, const iastring& part, F step) {
    iastring result;
    try {
        result = step();
    } catch (const ESyException& e) {
        libraryFailed(e, areaId(u"") + part + u"Failed", map, __LINE__);
    }
    message(areaId(u"") + part + u"Succeeded", KIND_INFO, {row_to_iastring(map)}, __LINE__);
    return result;
}

// ---- setters ----------------------------------------------------------------------------------

iastring CIaOsAccounts::setAccountMembership(const args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"setMembership", [&] {
        CIaRef<ISyAccount> account = rowAccount(map);
        // Every group is looked up before the first is joined: a missing one changes nothing.
        std::vector<CIaRef<ISyGroup>> groups;
        for (const auto& g : stringSplit(value(map, u"MEMBERSHIP"), value(map, u"MEMBERSHIPSEPARATOR")))
            groups.push_back(accounts().getGroup(stringTrim(g)));
        for (const auto& group : groups) {
            // A group the account already belongs to is only logged.
            if (account->isMember(group->name()))
                logBook().log(account->name() + u" is already member of " + group->name(), __LINE__);
            else
                account->addMembership(*group);
        }
        return iastring(u"true");
    });
}

iastring CIaOsAccounts::setPrimaryGroup(const args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"setPrimaryGroup", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        CIaRef<ISyGroup> group = accounts().getGroup(value(map, u"PRIMARYGROUP"));
        // The two ids are compared as text.
        if (long_to_iastring(user->primaryGroupId()) == long_to_iastring(group->id()))
            logBook().log(user->name() + u" is already member of primary group " + group->name(), __LINE__);
        else
            user->setPrimaryGroup(*group);
        return iastring(u"true");
    });
}

iastring CIaOsAccounts::setUserHome(const args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"setUserhome", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        const iastring home = value(map, u"USERHOME");
        // An equal home is only logged, so the directory is not touched.
        if (user->homeDirectory() == home)
            logBook().log(u"The Homedirectory of user " + user->name() + u" is already " + home, __LINE__);
        else
            user->setHomeDirectory(home);
        return iastring(u"true");
    });
}

// The setters below run no tool when the value already holds: the outcome is the same.
iastring CIaOsAccounts::setUserShell(const args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"setUserShell", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        if (user->loginShell() != value(map, u"USERSHELL")) user->setLoginShell(value(map, u"USERSHELL"));
        return iastring(u"true");
    });
}

iastring CIaOsAccounts::setUserPassword(const args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"setUserPassword", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        if (!user->checkPassword(value(map, u"USERPASSWORD"))) user->setPassword(value(map, u"USERPASSWORD"));
        return iastring(u"true");
    });
}

iastring CIaOsAccounts::setDescription(const args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"setDescription", [&] {
        CIaRef<ISyAccount> account = rowAccount(map);
        if (account->description() != value(map, u"DESCRIPTION")) account->setDescription(value(map, u"DESCRIPTION"));
        return iastring(u"true");
    });
}

// ---- GETINFO, CHECKIF, CHECKIFNOT -------------------------------------------------------------

iastring CIaOsAccounts::checkAccount(args_t& map) {
    KTRACE(logBook());
    const bool getInfo = value(map, u"OPMODE") == u"GETINFO";
    // GETINFO answers what it is asked; the checks compare what is given.
    auto asked = [&](const char16_t* key) {
        const iastring v = value(map, key);
        return !v.empty() && (getInfo || !isPlaceholder(v));
    };
    // The row's own name and id, when asked for; the account was found before.
    if (CIaRef<ISyAccount> account = getInfo ? findRowAccount(map) : nullptr) {
        if (value(map, u"ACCOUNTNAME") == kNeeded) map[u"ACCOUNTNAME"] = account->name();
        if (value(map, u"ACCOUNTID") == kNeeded) map[u"ACCOUNTID"] = long_to_iastring(account->id());
    }
    iastring result = u"true";
    auto apply = [&result](const iastring& r) {
        if (r == u"false") result = u"false";
    };
    if (asked(u"MEMBERSHIP")) apply(checkAccountMembership(map));
    if (asked(u"PRIMARYGROUP")) apply(checkPrimaryGroup(map));
    if (asked(u"DESCRIPTION")) apply(checkDescription(map));
    if (value(map, u"ACCOUNTTYPE") == u"USER") {
        if (asked(u"USERHOME")) apply(checkUserHome(map));
        if (asked(u"USERSHELL")) apply(checkUserShell(map));
        // A password is never read back, so GETINFO skips it.
        if (!getInfo && asked(u"USERPASSWORD")) apply(checkUserPassword(map));
    }
    message(areaId(u"checkAccountSucceeded"), KIND_INFO, {row_to_iastring(map)}, __LINE__);
    return result;
}

// In GETINFO, a value(NEEDED) cell takes the actual value and the answer is "true". CHECKIF fails,
// with ifLine logged, when the cell differs from actual; CHECKIFNOT fails, with ifNotLine logged,
// when it equals. Other modes answer "true".
iastring CIaOsAccounts::compareOrFill(args_t& map, const iastring& key, const iastring& actual, const iastring& ifLine,
                                      const iastring& ifNotLine) {
    const iastring mode = value(map, u"OPMODE");
    if (mode == u"GETINFO") {
        if (value(map, key) == kNeeded) map[key] = actual;
        return u"true";
    }
    // Equality is exact text: a home "/home/bob/" in the row differs from "/home/bob".
    const bool equal = value(map, key) == actual;
    if (mode == u"CHECKIF" && !equal) {
        logBook().log(ifLine, __LINE__);
        return u"false";
    }
    if (mode == u"CHECKIFNOT" && equal) {
        logBook().log(ifNotLine, __LINE__);
        return u"false";
    }
    return u"true";
}

iastring CIaOsAccounts::checkAccountMembership(args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"checkMembership", [&] {
        CIaRef<ISyAccount> account = rowAccount(map);
        const iastring separator = value(map, u"MEMBERSHIPSEPARATOR");
        if (value(map, u"OPMODE") == u"GETINFO") {
            iastringlist names;
            for (const auto& g : account->memberships()) names.push_back(g->name());
            // In GETINFO, the memberships, in the order memberships() gives them, are joined with
            // the row's separator and fill a value(NEEDED) cell. The empty log lines are never
            // used, as GETINFO cannot fail here.
            return compareOrFill(map, u"MEMBERSHIP", stringJoin(names, separator), u"", u"");
        }
        const bool checkIf = value(map, u"OPMODE") == u"CHECKIF";
        iastring result = u"true";
        for (const auto& g : stringSplit(value(map, u"MEMBERSHIP"), separator)) {
            const iastring group = stringTrim(g);
            const bool member = account->isMember(group);
            // CHECKIF wants every listed group to be joined and CHECKIFNOT none; each mismatch is
            // logged, and all groups are still checked.
            if (member == checkIf) continue;
            logBook().log(account->name() + (member ? u" is member of " : u" is not member of ") + group, __LINE__);
            result = u"false";
        }
        return result;
    });
}

iastring CIaOsAccounts::checkPrimaryGroup(args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"checkPrimaryGroup", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        CIaRef<ISyGroup> primary = user->primaryGroup();
        const iastring expected = value(map, u"PRIMARYGROUP");
        // No resolvable primary group gives an empty name.
        iastring actual = primary ? primary->name() : iastring();
        // Two names of one GID are the same group.
        if (value(map, u"OPMODE") != u"GETINFO")
            if (CIaRef<ISyAccount> g = accounts().findAccount(expected, SY_ACCOUNT_GROUP); g && g->id() == user->primaryGroupId())
                actual = expected;
        const iastring head = u"Primary group of user " + user->name() + u" is ";
        return compareOrFill(map, u"PRIMARYGROUP", actual, head + u"not " + expected, head + expected);
    });
}

// Description, home and shell: "<Subject> NAME is ACTUAL", with " and not EXPECTED" for CHECKIF.
template <class F>
iastring CIaOsAccounts::checkText(args_t& map, const iastring& part, const iastring& key, const iastring& subject,
                                  F nameAndActual) {
    return libraryStep(map, part, [&] {
        // nameAndActual looks the account up itself, so a missing one raises inside libraryStep.
        const auto [name, actual] = nameAndActual();
        const iastring head = subject + name + u" is " + actual;
        return compareOrFill(map, key, actual, head + u" and not " + value(map, key), head);
    });
}

iastring CIaOsAccounts::checkDescription(args_t& map) {
    KTRACE(logBook());
    return checkText(map, u"checkDescription", u"DESCRIPTION", u"Description of Account ", [&] {
        CIaRef<ISyAccount> account = rowAccount(map);
        return std::pair(account->name(), account->description());
    });
}

iastring CIaOsAccounts::checkUserHome(args_t& map) {
    KTRACE(logBook());
    return checkText(map, u"checkUserhome", u"USERHOME", u"Homedirectory of user ", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        return std::pair(user->name(), user->homeDirectory());
    });
}

iastring CIaOsAccounts::checkUserShell(args_t& map) {
    KTRACE(logBook());
    return checkText(map, u"checkUserShell", u"USERSHELL", u"Loginshell of user ", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        return std::pair(user->name(), user->loginShell());
    });
}

iastring CIaOsAccounts::checkUserPassword(args_t& map) {
    KTRACE(logBook());
    return libraryStep(map, u"checkUserPassword", [&] {
        CIaRef<ISyUser> user = rowUser(map);
        // The password is only checked, never read, so this check has no GETINFO form.
        const bool correct = user->checkPassword(value(map, u"USERPASSWORD"));
        const iastring head = u"The entered password for user " + user->name() + u" is ";
        // CHECKIF fails on a wrong password and CHECKIFNOT on a right one; both log the outcome
        // without the password.
        if (value(map, u"OPMODE") == u"CHECKIF" && !correct) {
            logBook().log(head + u"not correct.", __LINE__);
            return iastring(u"false");
        }
        if (value(map, u"OPMODE") == u"CHECKIFNOT" && correct) {
            logBook().log(head + u"correct.", __LINE__);
            return iastring(u"false");
        }
        return iastring(u"true");
    });
}

// ---- evalTable ----------------------------------------------------------------------------------

iastring CIaOsAccounts::checkMap(const args_t& map) {
    bool ok = true;
    // Every field is checked and each invalid one logged, so all faults of a row show in one pass.
    for (const auto& [key, v] : map) {
        if (checkRowField(key, v)) continue;
        logBook().log(u"The field " + key + u" with the value " + v + u" is not valid.", __LINE__);
        ok = false;
    }
    return ok ? u"true" : u"false";
}

// A row that is not to be done is not judged as a row: its fields are still checked.
iastring CIaOsAccounts::checkAccountRow(const args_t& map) {
    if (conditionFalse(map)) return u"true";
    const iastring mode = value(map, u"OPMODE"), text = row_to_iastring(map);
    bool ok = true;
    auto failed = [&](const char16_t* reason) {
        logBook().log(u"Check of row " + text + u" was not successful. \n" + reason, __LINE__);
        ok = false;
    };
    // Unlike judgeRow, a placeholder name or id counts as given here.
    if (value(map, u"ACCOUNTNAME").empty() && value(map, u"ACCOUNTID").empty())
        failed(u"Accountname or AccountId must be specified.");
    if (mode == u"GETINFO" && value(map, u"USERPASSWORD") == kNeeded) failed(u"Userpassword cannot be requested.");
    if (mode == u"CREATE" && value(map, u"ACCOUNTNAME").empty()) failed(u"Accountname must be specified.");
    return ok ? u"true" : u"false";
}

iastring CIaOsAccounts::evalAccountMap(const args_t& map) {
    KTRACE(logBook());
    const iastring text = row_to_iastring(map);
    logBook().log(u"The Operation EVALTABLE is performed for the following account: \n" + text, __LINE__);
    // Both checks run before either result is used, so a row logs its field and row faults
    // together.
    const bool fieldsOk = checkMap(map) == u"true";
    const bool rowOk = checkAccountRow(map) == u"true";
    if (!fieldsOk || !rowOk) {
        message(areaId(u"evalTableFailed"), KIND_ERROR, {text}, __LINE__);
        // On failure, the transaction is closed with 1 before the row is failed.
        transactions().closeTransaction(1);
        fail();
    }
    message(areaId(u"evalTableSucceeded"), KIND_INFO, {text}, __LINE__);
    return u"true";
}

// ---- ids ----------------------------------------------------------------------------------------

iastring CIaOsAccounts::idOfNamedAccount(const args_t& args) {
    // When enabled() is false, the answer is empty and no transaction is closed.
    if (!enabled()) return u"";
    auto arg = [&args](const char16_t* key, const char16_t* fallback) {
        auto it = args.find(key);
        // A missing AccountName is looked up as empty text and a missing AccountType as NONE.
        return it == args.end() ? iastring(fallback) : it->second;
    };
    CIaRef<ISyAccount> account;
    try {
        // A lookup error is logged, reported with the arguments and closes the transaction with 1
        // before failing.
        account = accounts().findAccount(arg(u"AccountName", u""), typeOf(arg(u"AccountType", u"NONE")));
    } catch (const ESyException& e) {
        logBook().log(e.getText(), __LINE__);
        message(areaId(u"PreconditionName"), KIND_ERROR, {argumentMapText(args)}, __LINE__);
        transactions().closeTransaction(1);
        fail();
    }
    // An account that is not found is not an error: the transaction closes with 0 and the id is
    // empty.
    transactions().closeTransaction(0);
    return account ? long_to_iastring(account->id()) : u"";
}

iastring CIaOsAccounts::getId_impl(const args_t& args) { return idOfNamedAccount(args); }

// Both entry points share idOfNamedAccount, so they answer alike.
iastring CIaOsAccounts::getExistingId_impl(const args_t& args) { return idOfNamedAccount(args); }
