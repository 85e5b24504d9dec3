/*
 * Runs the programs named by rows of tOS_EXECUTES and answers script queries about the installer's
 * own process. doRow picks a path by OPMODE: CALLANDWAIT starts the program, waits, and judges its
 * return code against PROGRAMERRORCODES; CALLANDCONTINUE only starts it; EVALTABLE evaluates the
 * row's map. planRow checks the same fields and resolves the program's path without running it.
 * mapDefaults fills a blank ARGUMENTSEPARATOR first, so plan and run split arguments alike. The
 * process queries go through processQuery, which turns any failure into an empty answer.
 */
#include "osmod/iaxxbexecu.h"

#include <unistd.h>

#include "host/sy/account.h"
#include "host/sy/network.h"
#include "host/sy/process.h"

namespace {

// The accepted modes as one text, handed to invalidOpMode when OPMODE matches none of them.
const iastring kModes = u" CALLANDWAIT | CALLANDCONTINUE | EVALTABLE";

// Blank-separated whole numbers, each with a sign or without.
bool isNumberList(const iastring& text) {
    for (const auto& part : stringSplit(text, u" ")) {
        // A single leading sign is skipped before the digit test: "-12" tests "12", while "1,2"
        // stays one part and fails as no numeral.
        const std::size_t sign = !part.empty() && (part[0] == u'-' || part[0] == u'+') ? 1 : 0;
        if (!stringIsNumeral(part.substr(sign))) return false;
    }
    return true;
}

bool nonEmpty(const iastring& text) { return !text.empty(); }

// ProgramName is paired with nonEmpty and ProgramErrorCodes with isNumberList as their value
// tests; the other columns carry no test.
const CColumns kColumns{{{u"Condition"},
                         {u"OpMode"},
                         {u"ProgramName", CColumn::TEXT, CColumn::NEVER, nonEmpty},
                         {u"ProgramArguments"},
                         {u"ArgumentSeparator"},
                         {u"ProgramReturnCode", CColumn::TEXT, CColumn::ALWAYS},
                         {u"ProgramErrorCodes", CColumn::TEXT, CColumn::NEVER, isNumberList}},
                        false};
const CTableTraits kTraits{u"tOS_EXECUTES", u"executes", u"EXECUTESDO", u"iaxxbexecu", kColumns};

}  // namespace

CIaOsExecutes::CIaOsExecutes() : CTableClass(kTraits) {}

void CIaOsExecutes::mapDefaults(args_t& map) {
    // An empty or absent separator becomes one blank, the separator startChild and planRow then
    // use to split PROGRAMARGUMENTS.
    if (value(map, u"ARGUMENTSEPARATOR").empty()) map[u"ARGUMENTSEPARATOR"] = u" ";
}

iastring CIaOsExecutes::doRow(args_t& map) {
    KTRACE(logBook());
    // The condition is judged before PROGRAMNAME is required, so a skipped row needs no program.
    if (conditionFalse(map)) return skipRow(map);
    requireField(map, u"PROGRAMNAME");
    const iastring mode = value(map, u"OPMODE");
    if (mode == u"CALLANDWAIT") return callAndWaitAExec(map);
    if (mode == u"CALLANDCONTINUE") return callAndContinueAExec(map);
    if (mode == u"EVALTABLE") return evalRowMap(map);
    // Any other mode, an empty one included, goes to invalidOpMode with the accepted modes.
    invalidOpMode(map, kModes);
}

// A program row names what it would run; a program that could not be started fails as
// in a run, with the OS's reason.
CPlan CIaOsExecutes::planRow(IKdbClientRow&, args_t& map) {
    requireField(map, u"PROGRAMNAME");
    const iastring mode = value(map, u"OPMODE");
    // Only the two running modes can be planned; EVALTABLE is refused here, and a CALLANDWAIT plan
    // checks its error codes as the run would.
    if (mode != u"CALLANDWAIT" && mode != u"CALLANDCONTINUE") invalidOpMode(map, kModes);
    if (mode == u"CALLANDWAIT") requireErrorCodes(map);
    const iastring program = value(map, u"PROGRAMNAME"), arguments = value(map, u"PROGRAMARGUMENTS");
    iastring path;
    try {
        // findProgram resolves the name to the path shown in the plan; its failure gets the same
        // failure message the run of that mode would give.
        path = getSyslibFactory().getProcessService().findProgram(program);
    } catch (const ESyException& e) {
        logBook().log(u"Program " + program + u" could not be started: " + e.getText(), __LINE__);
        message(mode == u"CALLANDWAIT" ? u"osmod.executes.callAndWaitAExecFailed" : u"osmod.executes.callAndContinueAExecFailed",
                KIND_ERROR, {program, arguments}, __LINE__);
        fail();
    }
    iastring argv;
    // Each argument split at the row's separator is appended after a blank as to_jsstring renders
    // it.
    for (const auto& a : sySplitArguments(arguments, value(map, u"ARGUMENTSEPARATOR"))) argv += u" " + to_jsstring(a);
    return plan(CPlan::CHANGE, mode, program,
                u"would run " + path + argv + (mode == u"CALLANDWAIT" ? u" and wait for it" : u"") + u" (not run)");
}

// A row that is not to be done is not judged: an empty placeholder row passes evaluation
// just as it passes a run.
iastring CIaOsExecutes::checkMap(const args_t& map) { return conditionFalse(map) ? u"true" : CTableRun::checkMap(map); }

// The row's program as a child of the installer, its arguments split at the row's separator.
CIaRef<ISyChildApplication> CIaOsExecutes::startChild(const args_t& map, bool wait) {
    CIaRef<ISyProcess> process = getSyslibFactory().getProcessService().currentProcess();
    process->attachLogBook(&logBook());
    CIaRef<ISyChildApplication> child = process->createChildApplication();
    child->setExecutable(value(map, u"PROGRAMNAME"));
    child->setArguments(value(map, u"PROGRAMARGUMENTS"), value(map, u"ARGUMENTSEPARATOR"));
    // wait is passed straight on: true from callAndWaitAExec, false from callAndContinueAExec.
    child->start(wait);
    return child;
}

// A code list with an entry that is no number is refused before the program runs: read as
// no code at all ("1,2", "abc"), it would let a failing program pass.
void CIaOsExecutes::requireErrorCodes(const args_t& map) {
    const iastring codes = value(map, u"PROGRAMERRORCODES");
    if (isNumberList(codes)) return;
    message(u"osmod.entryParameterNotValid", KIND_ERROR,
            {row_to_iastring(map), u"PROGRAMERRORCODES", codes, u" return codes separated by blanks"}, __LINE__);
    fail();
}

iastring CIaOsExecutes::callAndWaitAExec(args_t& map) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    requireErrorCodes(map);
    const iastring program = value(map, u"PROGRAMNAME"), arguments = value(map, u"PROGRAMARGUMENTS");
    int rc = 0;
    try {
        // The code is read from the child started with wait; an ESyException from start or
        // returnCode lands in the handler below.
        rc = startChild(map, true)->returnCode(true);
    } catch (const ESyException& e) {
        // A program that cannot be started fails its row with the OS's reason.
        book.log(u"Program " + program + u" could not be started: " + e.getText(), __LINE__);
        message(u"osmod.executes.callAndWaitAExecFailed", KIND_ERROR, {program, arguments}, __LINE__);
        fail();
    }
    // The code is stored in the row's map before it is judged, so it is there whether the row then
    // fails or succeeds.
    map[u"PROGRAMRETURNCODE"] = long_to_iastring(rc);

    bool failed = false;
    iastringlist codes = stringSplit(value(map, u"PROGRAMERRORCODES"), u" ");
    // With no codes listed, any non-zero return fails the row; with a list, only a listed code
    // fails it, so "1 2" lets 0 and 3 pass and fails on 2, and "0" fails a program that returns 0.
    if (codes.empty()) {
        failed = rc != 0;
    } else {
        for (const auto& c : codes) {
            try {
                // The loop does not stop at a match; every listed code is compared.
                if (iastring_to_long(c) == rc) failed = true;
            } catch (const std::invalid_argument&) {
                // A number out of range: it can never equal a return code.
            }
        }
    }
    if (failed) {
        // The error kind is set before the parameters and message, so common.functionReturn with
        // program and code goes out as an error ahead of the row's own failure message.
        book.setMessageKind(KIND_ERROR);
        book.setParameters({program, long_to_iastring(rc)});
        book.messageWithCurrentKind(u"common.functionReturn", __LINE__);
        message(u"osmod.executes.callAndWaitAExecFailed", KIND_ERROR, {program, arguments}, __LINE__);
        fail();
    }
    message(u"osmod.executes.callAndWaitAExecSucceeded", KIND_INFO, {program, arguments}, __LINE__);
    return u"true";
}

iastring CIaOsExecutes::callAndContinueAExec(args_t& map) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    const iastring program = value(map, u"PROGRAMNAME"), arguments = value(map, u"PROGRAMARGUMENTS");
    bool started = false;
    try {
        // The returned child is not kept; once the start returns, nothing of the program is
        // checked again, so only a failed start fails the row.
        startChild(map, false);
        started = true;
    } catch (const ESyException& e) {
        book.log(u"Program " + program + u" could not be started: " + e.getText(), __LINE__);
    }
    if (!started) {
        message(u"osmod.executes.callAndContinueAExecFailed", KIND_ERROR, {program, arguments}, __LINE__);
        fail();
    }
    message(u"osmod.executes.callAndContinueAExecSucceeded", KIND_INFO, {program, arguments}, __LINE__);
    return u"true";
}

template <class F>
iastring CIaOsExecutes::processQuery(F query) {
    CModuleLogBook& book = logBook();
    // A disabled module answers "" without touching the transaction or the process.
    if (!enabled()) return u"";
    // The transaction is closed before the query and again on any failure, after which "" is
    // answered instead of an exception.
    transactions().closeTransaction(0);
    try {
        CIaRef<ISyProcess> process = getSyslibFactory().getProcessService().currentProcess();
        process->attachLogBook(&book);
        book.setTypeMapping(TM_NOBREAK);
        return query(*process->environment());
    } catch (...) {
        transactions().closeTransaction(0);
        return u"";
    }
}

iastring CIaOsExecutes::getCurrentUserDomain_impl(const args_t&) {
    return processQuery([this](ISyEnvironment& env) {
        auto uid = env.effectiveUserId();
        // Without an effective user id the domain is empty; a lookup by id that throws is caught
        // by processQuery and also answers "".
        if (!uid) return iastring();
        return getSyslibFactory().getAccountService().getUserById(*uid)->domain();
    });
}

iastring CIaOsExecutes::getCurrentUser_impl(const args_t&) {
    return processQuery([](ISyEnvironment& env) {
        auto uid = env.effectiveUserId();
        // The user is answered as its numeric id, not as a name.
        return uid ? long_to_iastring(*uid) : iastring();
    });
}

// Always empty; no group is looked up.
iastring CIaOsExecutes::getCurrentGroup_impl(const args_t&) { return u""; }

iastring CIaOsExecutes::getCurrentWorkingDirectory_impl(const args_t&) {
    return processQuery([](ISyEnvironment& env) { return env.workingDirectory(); });
}

iastring CIaOsExecutes::getCurrentEnv_impl(const args_t& args) {
    return processQuery([&args](ISyEnvironment& env) {
        // Exactly one argument is expected, and its key, not its value, names the variable; an
        // unset variable answers "".
        if (args.size() != 1) return iastring();
        const iastring& name = args.begin()->first;
        return env.hasVariable(name) ? env.getVariable(name) : iastring();
    });
}

iastring CIaOsExecutes::getCurrentProperty_impl(const args_t& args) {
    // Closes the transaction as processQuery does but checks neither enabled() nor the process; a
    // single key names the property, and any failure answers "".
    transactions().closeTransaction(0);
    if (args.size() != 1) return u"";
    try {
        return getPropertyManager().getProperty(args.begin()->first);
    } catch (...) {
        return u"";
    }
}
