/*
 * Carries out the port calls on the services file: it creates service entries, checks that names
 * and ports are still free, finds a free port, reads an existing service's port and checks a
 * screen row. runPairs reads one call's arguments into a CCall. It then runs each name/port pair,
 * or each row of a named table merged over the call's arguments, as its own module call under the
 * OnError rule, and closes the transaction with 0 or 1. Each pair goes through runPairsOf, then
 * validatePairs, then createPair or checkPair. In a preview, doPairs and doRow give planPairs to
 * reportPlan instead; createPair only records m_pairPlans and m_servicesEdit there, and planPairs
 * resets both for each call or row.
 */
#include "osmod/iaxxbports.h"

#include <vector>

#include "osmod/tableengine.h"

namespace {

// Logged, not thrown, when Condition is false; the call then still returns "true".
const char16_t* const kNothingTodo = u"Condition is false. Nothing todo.";
// getPort both logs and throws this when a search runs past kLastSearchedPort.
const char16_t* const kNoFreePort = u"No free port found till 65000.";
// Upper end of getPort's search: a free block must end at or below this port, though validatePairs
// accepts entries up to kMaxPort.
constexpr unsigned long kLastSearchedPort = 65000;
// Highest valid port; it also sizes getPort's table of used ports to 65536 slots, 0 through 65535.
constexpr unsigned long kMaxPort = 65535;

// A word of a services line: not empty, no blank, no '#', no control character.
bool isServiceWord(const iastring& text) {
    // An empty word fails, so a missing name or protocol is rejected wherever a word is required.
    if (text.empty()) return false;
    for (char16_t c : text)
        if (c <= u' ' || c == 0x7f || c == u'#') return false;
    return true;
}

// A description must stay on one line of the services file: tabs pass, other control characters
// and DEL fail, and blanks and '#' are allowed.
bool isOneLine(const iastring& text) {
    for (char16_t c : text)
        if ((c < u' ' && c != u'\t') || c == 0x7f) return false;
    return true;
}

// True when name equals any of the entry's names, so an alias counts as well as the first name.
bool hasName(ISyServicesEntry& entry, const iastring& name) {
    for (const auto& n : entry.names())
        if (n == name) return true;
    return false;
}

// How a failing pair or row affects the rest: STOP aborts at once, NOBREAK lets the call carry on,
// and ATEND runs everything and fails afterwards.
enum class eOnError { STOP, NOBREAK, ATEND };

// Trimmed and compared without case, so " nobreak " gives NOBREAK; empty or unknown text falls
// back to STOP.
eOnError onErrorOf(const iastring& text) {
    const iastring t = stringTrim(text);
    if (stringEqualsNoCase(t, u"NoBreak")) return eOnError::NOBREAK;
    if (stringEqualsNoCase(t, u"BreakAtEnd")) return eOnError::ATEND;
    return eOnError::STOP;
}

// A pair's failure that its own module call has reported and closed already.
class EPairReported : public EIaOsPorts {
public:
    using EIaOsPorts::EIaOsPorts;
};

}  // namespace

// names and ports are parallel lists: ports[i] belongs to names[i] once validatePairs has checked
// that the lengths match. runPairs copies a CCall to give each pair one of its own.
struct CIaOsPorts::CCall {
    iastring opMode, protocol, description, aliases, onError, tableName, tableWhere;
    iastring nameText, portText;  // as given, for the reports
    iastringlist names;
    std::vector<unsigned long> ports;
    // Set by readCall from a non-empty port list; it decides whether pairs carry a port and
    // whether a create may proceed.
    bool portsGiven = false;
    bool updateStatus = false;  // read for the callers' sake; nothing here depends on it
    // Defaults to true, so a call without Condition runs.
    bool condition = true;
    bool allowNonunique = false;
};

namespace {
// PORTSDO: the call's (or row's) OpMode; CREATE creates, anything else checks.
bool createsEntries(const iastring& opMode, CIaOsPorts::eMode mode) {
    // OpMode is trimmed and upper-cased, so " create " creates, while an empty or other OpMode
    // checks.
    if (mode == CIaOsPorts::eMode::PORTSDO) return stringToUpper(stringTrim(opMode)) == u"CREATE";
    return mode == CIaOsPorts::eMode::CREATE;
}
bool createsEntries(const CIaOsPorts::CCall& call, CIaOsPorts::eMode mode) { return createsEntries(call.opMode, mode); }

// The value of key in the merged arguments, or empty text when the key is absent; it labels a
// row's plan before the row's cells are read.
iastring cellOf(const args_t& args, const char16_t* key) {
    auto it = args.find(key);
    return it == args.end() ? iastring() : it->second;
}
}  // namespace

// Parameters go to the log book first because the message text is filled from them.
void CIaOsPorts::message(const char16_t* id, int kind, const iastringlist& params, int line) {
    logBook().setParameters(params);
    logBook().message(id, kind, line);
}

// Logged before the throw, so the failure is in the log book even when a NoBreak unit swallows the
// exception; the thrown text is the same message filled from params.
void CIaOsPorts::failPair(const char16_t* id, const iastringlist& params, int line) {
    message(id, KIND_ERROR, params, line);
    throw EIaOsPorts(getSimpleMessageDictionary().getMessage(id, params));
}

// ServiceName and ServicePort are each read twice: once as raw text for reports and once as a list
// for the work.
CIaOsPorts::CCall CIaOsPorts::readCall(const args_t& args, const iastring& context) {
    KTRACE(logBook());
    CCall c;
    readAs<EIaOsPorts>([&] {
        getOptionalStringArgument(args, u"OpMode", c.opMode);
        getOptionalStringArgument(args, u"ServiceProtocol", c.protocol);
        getOptionalStringArgument(args, u"ServiceName", c.nameText);
        getOptionalStringListArgument(args, u"ServiceName", c.names);
        getOptionalStringArgument(args, u"ServicePort", c.portText);
        getOptionalULongListArgument(args, u"ServicePort", c.ports, context);
        getOptionalStringArgument(args, u"ServiceDescription", c.description);
        getOptionalStringArgument(args, u"ServiceAliases", c.aliases);
        getOptionalStringArgument(args, u"OnError", c.onError);
        getOptionalBoolArgument(args, u"UpdateStatus", c.updateStatus, context);
        getOptionalBoolArgument(args, u"Condition", c.condition, context);
        getOptionalBoolArgument(args, u"AllowNonuniquePorts", c.allowNonunique, context);
        getOptionalStringArgument(args, u"TableName", c.tableName);
        getOptionalStringArgument(args, u"TableWhere", c.tableWhere);
    });
    // An empty or absent ServicePort leaves portsGiven false, which allows checks by name alone
    // but not creates.
    c.portsGiven = !c.ports.empty();
    return c;
}

// Applies only to a two-element list, whose first port must be lower: "80,80" and "90,80" are
// rejected, while one port or three pass here.
void CIaOsPorts::requireRange(const std::vector<unsigned long>& ports, const iastring& text, const iastring& context) {
    if (ports.size() == 2 && ports[0] >= ports[1])
        rejectAs<EIaOsPorts>(u"ServicePort", text, context, u"orderedListOfIntegerRequired");
}

void CIaOsPorts::validatePairs(const CCall& call, bool create, const iastring& context) {
    KTRACE(logBook());
    // Port rules apply only when ports were given. Two pairs also go through requireRange, so
    // names a,b with ports 90,80 are rejected. The counts must match, and each port must lie in
    // 1..65535.
    if (call.portsGiven) {
        requireRange(call.ports, call.portText, context);
        if (call.ports.size() != call.names.size())
            rejectAs<EIaOsPorts>(u"ServicePort", call.portText, context, u"badListLength");
        for (unsigned long p : call.ports)
            if (p < 1 || p > kMaxPort) rejectAs<EIaOsPorts>(u"ServicePort", call.portText, context, u"portNumberRequired");
    } else if (create) {
        // An entry cannot be made without its port.
        rejectAs<EIaOsPorts>(u"ServicePort", call.portText, context, u"badListLength");
    }
    // Every name must be a service word; the raw name text goes into the report.
    if (call.names.empty()) rejectAs<EIaOsPorts>(u"ServiceName", call.nameText, context, u"wordRequired");
    for (const auto& n : call.names)
        if (!isServiceWord(n)) rejectAs<EIaOsPorts>(u"ServiceName", call.nameText, context, u"wordRequired");
    // A lookup takes any protocol for an empty one; a new line needs one.
    if ((create || !call.protocol.empty()) && !isServiceWord(call.protocol))
        rejectAs<EIaOsPorts>(u"ServiceProtocol", call.protocol, context, u"wordRequired");
    // Aliases are blank-separated words, and any one that is not a service word rejects the whole
    // list.
    for (const auto& a : stringSplit(call.aliases, u" "))
        if (!isServiceWord(a)) rejectAs<EIaOsPorts>(u"ServiceAliases", call.aliases, context, u"wordRequired");
    // A newline in the description would split its services line, so such text is rejected.
    if (!isOneLine(call.description))
        rejectAs<EIaOsPorts>(u"ServiceDescription", call.description, context, u"lineRequired");
}

// Decides each pair from the services file. The same name on the same port succeeds with nothing
// added, and the same name on another port fails. A port held by another name fails unless
// AllowNonuniquePorts, which only logs it. Otherwise the entry is built and either appended or, in
// a preview, recorded.
iastring CIaOsPorts::createPair(const CCall& call, const iastring& name, unsigned long port) {
    KTRACE(logBook());
    const iastring portText = long_to_iastring((long long)port);
    if (auto byName = network().findServiceByName(name, call.protocol)) {
        if (byName->port() == int(port)) {
            message(u"osmod.ports.serviceEntryExists", KIND_INFO, {name, portText}, __LINE__);
            return u"true";
        }
        failPair(u"osmod.ports.serviceEntryExistsWithOtherPort", {name, portText}, __LINE__);
    }
    if (auto byPort = network().findServiceByPort(int(port), call.protocol)) {
        // The first name of the entry holding the port is the one named in the report.
        const iastring other = byPort->names().at(0);
        if (!call.allowNonunique) failPair(u"osmod.ports.serviceEntryPortInUse", {other, portText}, __LINE__);
        message(u"osmod.ports.serviceEntryPortInUseInfo", KIND_INFO, {other, portText}, __LINE__);
    }
    // In a preview the entry is still built, so the plan shows exactly what a run would write.
    CIaRef<ISyServicesEntry> entry = network().createServicesEntry();
    entry->set(name, call.protocol, int(port));
    for (const auto& alias : stringSplit(call.aliases, u" ")) entry->addName(alias);
    if (!call.description.empty()) entry->setDescription(call.description);
    // Nothing is written in a preview: planPairs reports the plan line and, when diffs are wanted,
    // the edit accumulated over the pairs.
    if (previewing()) {
        m_pairPlans.push_back(u"would add " + name + u" " + portText + u"/" + call.protocol);
        // Each pair's line on top of the lines the pairs before it would add.
        if (CMoObjects::getPreview().diffs())
            m_servicesEdit = entry->planServices(SY_WRITE_APPEND, m_servicesEdit ? &*m_servicesEdit : nullptr);
        return u"true";
    }
    // Appended to the end of the services file.
    entry->addToServices(SY_WRITE_APPEND);
    message(u"osmod.ports.createAPortSucceeded", KIND_INFO, {name, portText, call.protocol}, __LINE__);
    return u"true";
}

// Both the port and the name must be free: a pair that passes here can be created.
iastring CIaOsPorts::checkPair(const CCall& call, const iastring& name, std::optional<unsigned long> port) {
    KTRACE(logBook());
    // Without ports only the name is checked, and with AllowNonuniquePorts a used port passes.
    if (port) {
        auto byPort = network().findServiceByPort(int(*port), call.protocol);
        if (byPort && !call.allowNonunique)
            failPair(u"osmod.ports.serviceEntryPortInUseInfo", {byPort->names().at(0), long_to_iastring((long long)*port)},
                     __LINE__);
    }
    // Any entry with this name and protocol fails, whatever its port.
    if (network().findServiceByName(name, call.protocol)) failPair(u"osmod.ports.serviceExistsInfo", {name}, __LINE__);
    return u"true";
}

// Stops at the first failing pair: its ESyException text is logged and rethrown, and other
// exceptions pass through unlogged.
void CIaOsPorts::runPairsOf(const CCall& call, eMode mode, const iastring& context) {
    KTRACE(logBook());
    const bool create = createsEntries(call, mode);
    // validatePairs rejects a create without ports, so *port below is always set when create is
    // true.
    validatePairs(call, create, context);
    for (std::size_t i = 0; i < call.names.size(); ++i) {
        std::optional<unsigned long> port;
        // ports[i] exists because validatePairs required as many ports as names.
        if (call.portsGiven) port = call.ports[i];
        try {
            if (create) createPair(call, call.names[i], *port);
            else checkPair(call, call.names[i], port);
        } catch (const ESyException& e) {
            // The library's own text names the call and the file.
            logBook().log(e.getText(), __LINE__);
            throw;
        }
    }
}

// Judged exactly as a run judges; createPair only notes the lines it would add.
CPlan CIaOsPorts::planPairs(const CCall& call, eMode mode, const iastring& context) {
    // The action label follows the same rule runPairsOf applies, so the plan names what a run
    // would do.
    const iastring action = createsEntries(call, mode) ? u"CREATE" : u"CHECKIFNOT";
    if (!call.condition) return CPlan{CPlan::IN_SYNC, action, call.nameText, u"skipped: the condition is false"};
    // Cleared for each call or row, so one plan never carries lines or diffs from another.
    m_pairPlans.clear();
    m_servicesEdit.reset();
    // Runs the real checks, so a failing pair throws out of planPairs just as it would in a run.
    runPairsOf(call, mode, context);
    // No plan lines means every pair already exists (create) or the check passed, since checkPair
    // never adds lines.
    if (m_pairPlans.empty())
        return CPlan{CPlan::IN_SYNC, action, call.nameText, action == u"CREATE" ? u"the entries exist" : u"checked: free"};
    iastring details = stringJoin(m_pairPlans, u", ");
    // The services diff is appended only when createPair built one, which happens only when the
    // preview asks for diffs.
    if (m_servicesEdit) details += u"\n" + planDiffs({*m_servicesEdit});
    return CPlan{CPlan::CHANGE, action, call.nameText, details};
}

iastring CIaOsPorts::doPairs(const CCall& call, eMode mode, const iastring& context) {
    KTRACE(logBook());
    if (!previewing()) {
        runPairsOf(call, mode, context);
        return u"true";
    }
    // Argument pairs report as row 0, and their plan comes from planPairs through the lambda.
    reportPlan(0, createsEntries(call, mode) ? u"CREATE" : u"CHECKIFNOT", call.nameText,
               [&] { return planPairs(call, mode, context); });
    return u"true";
}

iastring CIaOsPorts::doRow(const args_t& args, IKdbClientRow& row, eMode mode, const iastring& context) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    // A copy, so one row's cells never reach the next row's arguments.
    args_t merged = args;
    for (std::size_t i = 0; i < row.fieldCount(); ++i) {
        const iastring& field = row.fieldName(i);
        const iastring& value = row.fieldValue(i);
        if (value.empty()) continue;  // an empty cell leaves the call's argument
        merged[field] = value;
        // shownValue shapes the value for the log.
        book.log(u"Overwrite " + field + u" by '" + shownValue(field, value) + u"'", __LINE__);
    }
    if (previewing()) {
        // A row whose cells do not read would fail as in a run: planned so, and the next
        // row is judged.
        reportPlan(row.number(), createsEntries(cellOf(merged, u"OpMode"), mode) ? u"CREATE" : u"CHECKIFNOT",
                   cellOf(merged, u"ServiceName"), [&] { return planPairs(readCall(merged, context), mode, context); });
        return u"true";
    }
    try {
        CCall call = readCall(merged, context);
        // A row's own Condition cell can skip just that row.
        if (!call.condition) {
            book.log(kNothingTodo, __LINE__);
            return u"true";
        }
        runPairsOf(call, mode, context);
        return u"true";
    } catch (...) {
        auto table = args.find(u"TableName"), where = args.find(u"TableWhere");
        book.log(tableDumpText(getKeyDBClient(), table->second, where == args.end() ? iastring() : where->second, row.number()),
                 __LINE__);
        throw;
    }
}

// Shared driver of create, checkIfNot and portsDo. It returns "" when the module is disabled, and
// "false" when any unit's result was other than "true". The transaction closes with 0 on success
// or a false Condition, and with 1 when a failure escapes.
iastring CIaOsPorts::runPairs(const args_t& args, eMode mode, const iastring& context) {
    CModuleLogBook& book = logBook();
    KTRACE_SECTION_HERE(book);
    if (!enabled()) return u"";
    getKeyDBClient().attachLogBook(&book);
    try {
        book.log(argumentMapText(args), __LINE__);
        const CCall call = readCall(args, context);
        if (!call.condition) {
            book.log(kNothingTodo, __LINE__);
            transactions().closeTransaction(0);
            return u"true";
        }
        // The call's OnError is the default; a row's own OnError cell replaces it for that row.
        const eOnError onError = onErrorOf(call.onError);
        std::size_t total = 0, failed = 0;
        bool allTrue = true;
        // Each pair or row is one module call: NoBreak swallows its failure, the others
        // stop here or at the end. A row's own OnError is its call's, as its other cells.
        auto unit = [&](eOnError how, auto op) {
            // Each unit is counted before it runs, which gives the failure report its total.
            ++total;
            if (how == eOnError::NOBREAK) {
                // The call is the left operand of the &&, so every unit runs even after allTrue
                // has turned false.
                allTrue = executeModuleCallNoBreak(op) == u"true" && allTrue;
                return;
            }
            iastring text;
            try {
                allTrue = executeModuleCall(op) == u"true" && allTrue;
                return;
            } catch (const EQuillonException& e) {
                text = e.getText();
            } catch (const std::exception& e) {
                text = quillon::fromUtf8(e.what());
            }
            // Example: three pairs with BreakAtEnd and one failure leave failed 1 and total 3; the
            // loop goes on, and the call fails afterwards reporting "1" and "3".
            ++failed;
            allTrue = false;
            // Only STOP ends the loop here; BreakAtEnd falls through and keeps going.
            if (how == eOnError::STOP) throw EPairReported(text);
        };

        if (call.tableName.empty()) {
            // The whole list is validated up front, so a bad name or a count mismatch fails before
            // any pair runs, whatever OnError says.
            validatePairs(call, createsEntries(call, mode), context);
            for (std::size_t i = 0; i < call.names.size(); ++i) {
                // Each pair becomes a CCall of its own, with one name and its one port when ports
                // were given, so each unit succeeds or fails alone.
                CCall one = call;
                one.names = {call.names[i]};
                if (call.portsGiven) one.ports = {call.ports[i]};
                unit(onError, [&] { return doPairs(one, mode, context); });
            }
        } else {
            CIaRef<IKdbRowIterator> rows;
            try {
                CIaRef<IKdbClientTable> table = getKeyDBClient().getTable(call.tableName);
                // A blank TableWhere reads the whole table.
                if (!stringTrim(call.tableWhere).empty()) table = table->select(call.tableWhere);
                rows = table->rows();
            } catch (const EQuillonException& e) {
                book.log(u"Table " + call.tableName + u" could not be read: " + e.getText(), __LINE__);
                // An unreadable table fails the call itself rather than a row, so OnError does not
                // apply to it.
                failPair(u"osmod.getTableFailed", {call.tableName}, __LINE__);
            }
            for (; !rows->isDone(); rows->next()) {
                IKdbClientRow& row = rows->current();
                eOnError how = onError;
                // Only a non-empty OnError cell overrides the call's.
                for (std::size_t i = 0; i < row.fieldCount(); ++i)
                    if (row.fieldName(i) == u"OnError" && !row.fieldValue(i).empty()) how = onErrorOf(row.fieldValue(i));
                // doRow gets the call's original args and merges this row's cells itself.
                unit(how, [&] { return doRow(args, row, mode, context); });
            }
        }
        // Reached only after BreakAtEnd failures; the report gives the failures, the units run and
        // the call's context.
        if (failed)
            failPair(u"osmod.ports.failed", {long_to_iastring((long long)failed), long_to_iastring((long long)total), context},
                     __LINE__);
        transactions().closeTransaction(0);
        return allTrue ? u"true" : u"false";
    } catch (const EPairReported& e) {
        throw EIaOsPorts(e.getText());
    } catch (...) {
        // Any other escape, such as bad arguments, an unreadable table or the BreakAtEnd summary,
        // closes the transaction as failed.
        transactions().closeTransaction(1);
        throw;
    }
}

// The context string names the call in reports.
iastring CIaOsPorts::create_impl(const args_t& args) { return runPairs(args, eMode::CREATE, u"CIaOsPorts::create"); }
iastring CIaOsPorts::checkIfNot_impl(const args_t& args) {
    return runPairs(args, eMode::CHECKIFNOT, u"CIaOsPorts::checkIfNot");
}
// PORTSDO lets OpMode, of the call or of each row, choose between create and check.
iastring CIaOsPorts::portsDo_impl(const args_t& args) { return runPairs(args, eMode::PORTSDO, u"CIaOsPorts::portsDo"); }

// Finds the lowest free port, or the lowest start of a free block of ports, at or above the given
// start for the protocol.
iastring CIaOsPorts::getPort_impl(const args_t& args) {
    if (!enabled()) return u"";
    const iastring context = u"CIaOsPorts::getPort";
    return executeModuleCall([&] {
        CModuleLogBook& book = logBook();
        book.log(argumentMapText(args), __LINE__);
        iastringlist names;
        iastring protocol, portText = u"0";
        std::vector<unsigned long> ports;
        bool allowNonunique = false;
        readAs<EIaOsPorts>([&] {
            getOptionalStringListArgument(args, u"ServiceName", names);
            getOptionalStringArgument(args, u"ServicePort", portText);
            getOptionalULongListArgument(args, u"ServicePort", ports, context);
            getOptionalStringArgument(args, u"ServiceProtocol", protocol);
            // Read as the callers give it; only the services file decides what is free.
            getOptionalBoolArgument(args, u"AllowNonuniquePorts", allowNonunique, context);
        });
        // No ServicePort means searching from port 0, which is marked used, so the search really
        // starts at 1.
        if (ports.empty()) ports = {0};
        if (ports.size() > 2) rejectAs<EIaOsPorts>(u"ServicePort", portText, context, u"badListLength");
        requireRange(ports, portText, context);
        // A range gives the block's width: "8000,8002" asks for 3 consecutive free ports, searched
        // from 8000.
        const unsigned long width = ports.size() == 2 ? ports[1] - ports[0] + 1 : 1;

        // One slot per port 0..65535, marked for each port the protocol's entries use.
        std::vector<bool> used(kMaxPort + 1);
        for (int p : network().servicePorts(protocol)) used[std::size_t(p)] = true;
        used[0] = true;  // port 0 is no port a service can be given
        for (unsigned long start = ports[0];;) {
            // The block start..start+width-1 must end at or below 65000, and the test is written
            // as a subtraction so nothing wraps. Example: width 3 at start 64999 gives 2 > 1, so
            // the search fails.
            if (start > kLastSearchedPort || width - 1 > kLastSearchedPort - start) {
                book.log(kNoFreePort, __LINE__);
                throw EIaOsPorts(kNoFreePort);
            }
            // A taken port rules out every block that holds it: go on just past the highest.
            unsigned long taken = 0;
            // Scans the block from the top down, so the first hit is the highest taken port.
            // Example: with 80 and 81 used, width 3 and start 79, the scan hits 81, the next try
            // starts at 82, and a free 82..84 returns 82.
            for (unsigned long p = start + width; p-- > start;)
                if (used[p]) {
                    taken = p + 1;
                    break;
                }
            if (!taken) {
                book.log(u"Free port found: " + long_to_iastring((long long)start), __LINE__);
                return long_to_iastring((long long)start);
            }
            // Every block starting at or below the taken port contains it, so jumping past it
            // skips nothing free.
            start = taken;
        }
    });
}

// Returns the port of an existing service: by name alone, or within a ServicePort range as the
// first port in the protocol's list whose entry carries the name.
iastring CIaOsPorts::getExistingPort_impl(const args_t& args) {
    if (!enabled()) return u"";
    const iastring context = u"CIaOsPorts::getExistingPort";
    return executeModuleCall([&] {
        logBook().log(argumentMapText(args), __LINE__);
        iastringlist names;
        iastring nameText, protocol, portText;
        std::vector<unsigned long> ports;
        bool allowNonunique = false;
        readAs<EIaOsPorts>([&] {
            getOptionalStringArgument(args, u"ServiceName", nameText);
            getOptionalStringListArgument(args, u"ServiceName", names);
            getOptionalStringArgument(args, u"ServiceProtocol", protocol);
            getOptionalStringArgument(args, u"ServicePort", portText);
            getOptionalULongListArgument(args, u"ServicePort", ports, context);
            getOptionalBoolArgument(args, u"AllowNonuniquePorts", allowNonunique, context);
        });
        if (names.size() > 1) rejectAs<EIaOsPorts>(u"ServiceName", nameText, context, u"badListLength");
        if (names.empty() || !isServiceWord(names[0])) rejectAs<EIaOsPorts>(u"ServiceName", nameText, context, u"wordRequired");
        if (ports.size() > 2) rejectAs<EIaOsPorts>(u"ServicePort", portText, context, u"badListLength");
        requireRange(ports, portText, context);
        const iastring& name = names[0];
        const iastring file = network().servicesFileName();
        // With no port or a single port, only the name decides, and the single port is ignored.
        if (ports.size() < 2) {
            if (auto entry = network().findServiceByName(name, protocol)) return long_to_iastring(entry->port());
            failPair(u"osmod.ports.serviceNotFound", {name, protocol, file}, __LINE__);
        }
        // A range: its ports one by one, the first that the service holds.
        for (int p : network().servicePorts(protocol)) {
            // Skips ports outside the inclusive range ports[0]..ports[1].
            if ((unsigned long)p < ports[0] || (unsigned long)p > ports[1]) continue;
            auto entry = network().findServiceByPort(p, protocol);
            // hasName also matches an alias of the entry holding the port.
            if (entry && hasName(*entry, name)) return long_to_iastring(p);
        }
        failPair(u"osmod.ports.serviceNotFoundInRange",
                 {name, protocol, file, long_to_iastring((long long)ports[0]), long_to_iastring((long long)ports[1])}, __LINE__);
    });
}

// Checks one screen row's name, port and protocol, writing any error onto the field rather than
// throwing.
void CIaOsPorts::checkField(CIaRef<IScreenField> field) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    if (!enabled(eSwitchFamily::CHECK)) return;
    executeModuleCall([&]() -> iastring {
        const iastring name = stringTrim(field->rowValue(u"ServiceName"));
        const iastring portText = stringTrim(field->rowValue(u"ServicePort"));
        const iastring protocol = stringTrim(field->rowValue(u"ServiceProtocol"));
        // Reports through the field's error text and makes the check's result "false".
        auto reject = [&](const char16_t* id, const iastringlist& params) {
            const iastring text = getSimpleMessageDictionary().getMessage(id, params);
            book.log(text, __LINE__);
            field->setErrorText(text);
            return iastring(u"false");
        };
        // An empty name is allowed.
        if (!name.empty() && !isServiceWord(name)) return reject(u"osmod.ports.checkBadName", {name});
        int port = 0;
        if (!portText.empty()) {
            // At most five digits is checked before conversion, so a long numeral cannot overflow;
            // the value must lie in 1..65535.
            if (!stringIsNumeral(portText) || portText.size() > 5 || iastring_to_long(portText) < 1 ||
                iastring_to_long(portText) > long(kMaxPort))
                return reject(u"osmod.ports.checkBadPort", {portText});
            port = int(iastring_to_long(portText));
        }
        // Port 0 means no port was given, and then only the name is checked.
        if (port) {
            auto byPort = network().findServiceByPort(port, protocol);
            // A port held by an entry without this name is in use; one held under this name or its
            // alias is fine.
            if (byPort && !hasName(*byPort, name)) return reject(u"osmod.ports.checkPortInUse", {portText});
        }
        if (!name.empty()) {
            auto byName = network().findServiceByName(name, protocol);
            // With no port given, port is 0, so any existing entry with this name is reported
            // along with its port.
            if (byName && byName->port() != port)
                return reject(u"osmod.ports.checkNameExists", {name, long_to_iastring(byName->port())});
        }
        return u"true";
    });
}
