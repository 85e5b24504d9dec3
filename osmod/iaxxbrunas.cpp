/*
 * Runs programs under another account for the script methods, either from named arguments or row
 * by row from a key-database table. Arguments and rows both become a CTableRunArgs through the one
 * field list in visitFields. runProgram then waits for the program, sending its output to a log
 * file and optionally to the status display, while runProgramParallel only starts it and returns
 * its process id. In preview nothing runs: planRun describes the command instead. runTable runs
 * each row, writes changed fields and the return code back, and counts failures by the
 * break-on-error setting.
 */
#include "osmod/iaxxbrunas.h"

#include <map>

#include "host/sy/filesystem.h"
#include "osmod/programlog.h"

namespace {

using CTableRunArgs = CIaRunAsUser::CTableRunArgs;

// Merges several lambdas into one callable, so the single visitor handed to visitFields picks its
// handler by the field's type: iastring, bool or eOpMode.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
// Deduction guide: lets overloaded{...} take the lambdas' unnamed types without spelling them out.
template <class... F>
overloaded(F...) -> overloaded<F...>;

// The fields of a run under their keys, in the table's column order: the one list that
// reading arguments, reading rows and writing rows back go by.
template <class V>
void visitFields(CTableRunArgs& r, bool withTableFields, V&& v) {
    v(u"Program", r.run.program);
    v(u"ProgramName", r.run.programName);
    v(u"ProgramArguments", r.run.programArguments);
    // Visited only with withTableFields; plain run and runParallel calls ignore these arguments
    // and keep the defaults "255" and CALLANDWAIT.
    if (withTableFields) v(u"ProgramReturnCode", r.programReturnCode);
    v(u"LogFile", r.run.logFile);
    v(u"Condition", r.control.condition);
    v(u"ArgumentSeparator", r.control.argumentSeparator);
    v(u"Cwd", r.control.cwd);
    v(u"SwitchEnvironment", r.control.switchEnvironment);
    v(u"UpdateStatus", r.control.updateStatus);
    v(u"SuppressParameterTrace", r.control.suppressParameterTrace);
    v(u"User", r.control.user);
    v(u"Group", r.control.group);
    v(u"Password", r.control.password);
    v(u"ProgramErrorCodes", r.control.programErrorCodes);
    v(u"ProgramSuccessCodes", r.control.programSuccessCodes);
    if (withTableFields) v(u"OpMode", r.opMode);
    v(u"NoLogFile", r.control.noLogFile);
}

// Anything but CALLANDCONTINUE prints as CALLANDWAIT; toOpMode accepts back only these two exact
// texts.
const char16_t* opModeText(CIaRunAsUser::eOpMode mode) {
    return mode == CIaRunAsUser::CALLANDCONTINUE ? u"CALLANDCONTINUE" : u"CALLANDWAIT";
}

// Cells keyed by column name; if a name repeats, the last cell's value wins.
args_t rowMap(IKdbClientRow& row) {
    args_t map;
    for (std::size_t i = 0; i < row.fieldCount(); ++i) map[row.fieldName(i)] = row.fieldValue(i);
    return map;
}

// The installer's directory is the run's, and is given back on every way out.
class CWorkingDirectory {
public:
    // An empty dir leaves m_env null, so the destructor does nothing and the current directory is
    // never touched.
    CWorkingDirectory(CModuleLogBook& book, ISyProcessService& processes, const iastring& dir) : m_book(book) {
        if (dir.empty()) return;
        CIaRef<ISyEnvironment> env = processes.currentProcess()->environment();
        m_saved = env->workingDirectory();
        // m_env is set only after the change succeeds; if setWorkingDirectory throws, construction
        // fails and no restore is attempted.
        env->setWorkingDirectory(dir);
        m_env = env;
    }
    // A failing restore is logged, not thrown, because this destructor also runs while runFailed's
    // exception unwinds the stack.
    ~CWorkingDirectory() {
        if (!m_env) return;
        try {
            m_env->setWorkingDirectory(m_saved);
        } catch (const ESyException& e) {
            m_book.log(e.getText(), __LINE__);
        }
    }
    // A copy would restore the saved directory a second time.
    CWorkingDirectory(const CWorkingDirectory&) = delete;
    CWorkingDirectory& operator=(const CWorkingDirectory&) = delete;

private:
    CModuleLogBook& m_book;
    CIaRef<ISyEnvironment> m_env;
    iastring m_saved;
};

}  // namespace

// ---- script methods ---------------------------------------------------------------------

iastring CIaRunAsUser::run_impl(const args_t& args) {
    // A disabled module answers with an empty string and never enters executeModuleCall.
    if (!enabled()) return u"";
    return executeModuleCall([&] {
        // Preview is checked before any argument is parsed, so parsing happens only inside
        // reportPlan's callback.
        if (previewing()) return previewCall(args, false, CALLANDWAIT);
        CTableRunArgs r = fromArguments(args, false);
        return traced(runProgram(r.run, r.control));
    });
}

iastring CIaRunAsUser::runParallel_impl(const args_t& args) {
    if (!enabled()) return u"";
    return executeModuleCall([&] {
        if (previewing()) return previewCall(args, false, CALLANDCONTINUE);
        CTableRunArgs r = fromArguments(args, false);
        return traced(runProgramParallel(r.run, r.control));
    });
}

iastring CIaRunAsUser::executesDo_impl(const args_t& args) {
    if (!enabled()) return u"";
    // runTable does its own preview handling, row by row.
    return executeModuleCall([&] { return runTable(args); });
}

iastring CIaRunAsUser::executesDoSingle_impl(const args_t& args) {
    if (!enabled()) return u"";
    return executeModuleCall([&] {
        // The table fields are read here, so the OpMode argument chooses waiting or continuing,
        // and the answer is runTableRow's "true" rather than the code.
        if (previewing()) return previewCall(args, true, CALLANDWAIT);
        CTableRunArgs r = fromArguments(args, true);
        return runTableRow(r);
    });
}

// ---- preview ------------------------------------------------------------------------------

iastring CIaRunAsUser::previewCall(const args_t& args, bool withTableFields, eOpMode mode) {
    KTRACE(logBook());
    const auto program = args.find(u"Program");
    // The raw Program argument labels the report; an absent one gives empty text, and the
    // ProgramName fallback is left to planRun.
    reportPlan(0, opModeText(mode), program == args.end() ? iastring() : program->second, [&] {
        CTableRunArgs r = fromArguments(args, withTableFields);
        // A table-style call follows its OpMode argument; the other calls use the mode of the
        // method itself.
        return planRun(r, withTableFields ? r.opMode : mode);
    });
    return u"true";
}

CPlan CIaRunAsUser::planRun(CTableRunArgs r, eOpMode mode) {
    KTRACE(logBook());
    CRunAsArgs& a = r.run;
    const CRunAsControlArgs& c = r.control;
    // A false condition is reported IN_SYNC because nothing would change; the label falls back to
    // programName without settleProgramName, which would throw when both are empty.
    if (!c.condition)
        return {CPlan::IN_SYNC, opModeText(mode), a.program.empty() ? a.programName : a.program, u"skipped: the condition is false"};
    // Throws EIaRunAsUser when Program and ProgramName are both empty, so the preview reports that
    // just as a real run would.
    settleProgramName(a);
    // Example: program "setup.sh", arguments "a,b", separator ",", user "svc" gives "would run
    // setup.sh a b as the user svc".
    iastring details = u"would run " + commandText(a, c);
    if (!c.user.empty()) details += u" as the user " + c.user;
    if (!c.group.empty()) details += u" with the group " + c.group;
    if (!c.cwd.empty()) details += u" in " + c.cwd;
    return {CPlan::CHANGE, opModeText(mode), a.program, details};
}

iastring CIaRunAsUser::traced(const iastring& result) {
    // Returns its argument unchanged so it can wrap any result.
    if (logBook().tracing()) logBook().trace(u"return value: " + result, __LINE__);
    return result;
}

// ---- the records --------------------------------------------------------------------------

CTableRunArgs CIaRunAsUser::fromArguments(const args_t& args, bool withTableFields) {
    KTRACE(logBook());
    // The calling method's name, used when a truth value cannot be read.
    const iastring context = logBook().getFunctionName();
    CTableRunArgs r;
    visitFields(r, withTableFields,
                overloaded{[&](const char16_t* key, iastring& v) { getOptionalStringArgument(args, key, v); },
                           [&](const char16_t* key, bool& v) { getOptionalBoolArgument(args, key, v, context); },
                           [&](const char16_t* key, eOpMode& v) {
                               // Only a present OpMode is converted; unknown text makes toOpMode
                               // throw.
                               if (auto it = args.find(key); it != args.end()) v = toOpMode(it->second);
                           }});
    return r;
}

CTableRunArgs CIaRunAsUser::fromRow(IKdbClientRow& row, const iastring& context) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    const args_t cells = rowMap(row);
    // A cell left empty is a column the author did not fill: the default stands, where an
    // empty argument would mean true.
    auto cell = [&cells](const char16_t* key) -> const iastring* {
        // An absent column and an empty cell both count as not filled.
        auto it = cells.find(key);
        return it == cells.end() || it->second.empty() ? nullptr : &it->second;
    };
    CTableRunArgs r;
    visitFields(r, true,
                overloaded{[&](const char16_t* key, iastring& v) {
                               if (const iastring* c = cell(key)) v = *c;
                           },
                           [&](const char16_t* key, bool& v) {
                               const iastring* c = cell(key);
                               if (!c) return;
                               // A recognised true or false word sets the field; any other text is
                               // reported as needing a truth value, and if that report returns,
                               // the default stays.
                               if (isTrueWord(*c)) v = true;
                               else if (isFalseWord(*c)) v = false;
                               else reportBadArgument(book, key, *c, context, u"boolRequired");
                           },
                           [&](const char16_t* key, eOpMode& v) {
                               if (const iastring* c = cell(key)) v = toOpMode(*c);
                           }});
    return r;
}

void CIaRunAsUser::saveTo(CTableRunArgs& r, IKdbClientRow& row) {
    KTRACE(logBook());
    // Built from the same field list, so every key matches a column name that fromRow reads.
    std::map<iastring, iastring> texts;
    visitFields(r, true,
                overloaded{[&](const char16_t* key, iastring& v) { texts[key] = v; },
                           [&](const char16_t* key, bool& v) { texts[key] = v ? u"true" : u"false"; },
                           [&](const char16_t* key, eOpMode& v) { texts[key] = opModeText(v); }});
    // Only columns whose names match a field are written, and a cell already holding the same text
    // is left alone.
    for (std::size_t i = 0; i < row.fieldCount(); ++i) {
        auto it = texts.find(row.fieldName(i));
        // A secret is never written, not even back to where it came from.
        if (it == texts.end() || isSecretName(it->first) || row.fieldValue(i) == it->second) continue;
        row.setFieldValue(i, it->second);
    }
}

CIaRunAsUser::eOpMode CIaRunAsUser::toOpMode(const iastring& text) {
    if (text == u"CALLANDWAIT") return CALLANDWAIT;
    if (text == u"CALLANDCONTINUE") return CALLANDCONTINUE;
    // The rejected text goes into the error message, then the exception ends the call; no default
    // mode is ever assumed.
    logBook().setParameters({u"eOpMode", text});
    logBook().message(u"modlib.conversionFromStringFailed", KIND_ERROR, __LINE__);
    throw std::runtime_error("conversion error");
}

// ---- running ------------------------------------------------------------------------------

void CIaRunAsUser::settleProgramName(CRunAsArgs& a) {
    // Program wins; ProgramName only fills a Program that was left empty.
    if (a.program.empty()) a.program = a.programName;
    if (!a.program.empty()) return;
    logBook().setParameters({u"Program"});
    logBook().message(u"osmod.parameterEmpty", KIND_ERROR, __LINE__);
    throw EIaRunAsUser();
}

iastring CIaRunAsUser::commandText(const CRunAsArgs& a, const CRunAsControlArgs& c) const {
    // Example: program "x", arguments "a;b", separator ";" gives "x a b"; with
    // SuppressParameterTrace it is "x ..." even without arguments, keeping them out of logs.
    if (a.programArguments.empty() && !c.suppressParameterTrace) return a.program;
    iastring tail = c.suppressParameterTrace ? iastring(u" ...") : u" " + a.programArguments;
    if (!c.argumentSeparator.empty()) tail = stringSubstituteAll(tail, c.argumentSeparator, u" ");
    return a.program + tail;
}

iastring CIaRunAsUser::prepareLogfile(const CRunAsArgs& a) {
    KTRACE(logBook());
    iastring logFile = a.logFile;
    if (logFile.empty()) {
        iastring program = a.program;
        // A network path's leading "\\" stays; every other backslash separates.
        for (std::size_t i = !program.empty() && program[0] == u'\\' ? 2 : 0; i < program.size(); ++i)
            if (program[i] == u'\\') program[i] = u'/';
        // Example: "\\srv\share\tool.exe" becomes "\\srv/share/tool.exe", so the name is
        // "tool.exe.log".
        const auto slash = program.rfind(u'/');
        iastring name = (slash == iastring::npos ? program : program.substr(slash + 1)) + u".log";
        // Never the installer's own logs.
        if (name == u"quillon.log" || name == u"instgui.log") name += u"file";
        // The log goes next to the installer's start directory as recorded in the key database.
        iastring dir = getKeyDBClient().getValue(u"INSTPARA_START_DIR");
        // Without a start directory the log would land in the file system's root.
        if (dir.empty()) dir = u".";
        logFile = dir + u"/" + name;
    }
    // Done before the run starts, so an earlier log of that name is kept instead of being
    // overwritten.
    keepOldProgramLog(getSyslibFactory().getFileSystem(), logFile);
    return logFile;
}

CIaRef<ISyChildApplication> CIaRunAsUser::start(const CRunAsArgs& a, const CRunAsControlArgs& c,
                                                CIaRef<ISyTaskIO> capture, const iastring& outputFile) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    CSyRunAsRequest request;
    request.user = c.user;
    request.group = c.group;
    request.password = c.password;
    request.program = a.program;
    // Arguments are split on the separator, so the default " " splits at spaces.
    request.arguments = sySplitArguments(a.programArguments, c.argumentSeparator);
    request.capture = std::move(capture);
    request.outputFile = outputFile;
    // start never waits: runProgram drains the output first and calls wait() itself, and the
    // parallel run never waits.
    request.wait = false;
    try {
        return getSyslibFactory().getProcessService().runAsUser(request);
    } catch (const ESyException& e) {
        // The library's reason: an unknown account, a wrong password, a program not there.
        book.log(e.getText(), __LINE__);
        book.setParameters({a.program});
        book.message(u"osmod.runas.programStartFailed", KIND_ERROR, __LINE__);
        // Null tells the caller to fail; m_lastCode is still "255" at that point.
        return nullptr;
    }
}

void CIaRunAsUser::runFailed(const iastring& command, const iastring& code) {
    logBook().setParameters({command, code});
    logBook().message(u"osmod.applicationFailed", KIND_ERROR, __LINE__);
    throw EIaRunAsUser();
}

iastring CIaRunAsUser::runProgram(CRunAsArgs a, const CRunAsControlArgs& c) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    // Reset first, so a run that fails before the program returns leaves "255" for the row's
    // ProgramReturnCode.
    m_lastCode = u"255";
    if (!c.condition) {
        book.log(u"Condition is false. Nothing todo.", __LINE__);
        return u"false";
    }
    settleProgramName(a);
    // Only a warning: with neither list given, the code is still judged by returnCodeFails.
    if (c.programSuccessCodes.empty() && c.programErrorCodes.empty()) {
        book.setParameters({u"ProgramSuccessCodes"});
        book.message(u"osmod.parameterEmpty", KIND_WARNING, __LINE__);
    }
    const iastring command = commandText(a, c);
    ISyProcessService& processes = getSyslibFactory().getProcessService();
    // Lives until the method returns, so the directory is restored after wait() and also when
    // runFailed throws.
    CWorkingDirectory cwd(book, processes, c.cwd);
    // With NoLogFile no file is prepared, which in turn forces the output to be captured below.
    const iastring logFile = c.noLogFile ? iastring() : prepareLogfile(a);

    // The output is read when it is shown or has no log file to go to; otherwise the
    // program writes its log file itself.
    CIaRef<ISyTaskIO> capture;
    if (logFile.empty() || c.updateStatus) capture = processes.newTaskIO();
    CIaRef<ISyFileStream> stream;
    // When capturing with a log file, the installer itself writes the captured lines into a fresh
    // file.
    if (capture && !logFile.empty()) {
        ISyFileSystem& fs = getSyslibFactory().getFileSystem();
        stream = fs.createFile(*fs.makePath(logFile))->openStream(FOM_WRITE);
    }
    CProgramLogWriter log(book, std::move(stream));

    // The program gets the log file directly only when nothing is captured; e.g. a log file
    // without UpdateStatus means no capture and the program writes to it.
    CIaRef<ISyChildApplication> task = start(a, c, capture, capture ? iastring() : logFile);
    if (!task) runFailed(command, m_lastCode);
    if (capture) {
        IGui& gui = getGui();
        iastring line;
        // The output is read to its end before wait(), so status lines show while the program is
        // still running.
        while (capture->readLine(line)) {
            log.putLine(line);
            if (c.updateStatus) gui.statusDisplay(line);
        }
        // Clears the status line the program's last output left behind.
        if (c.updateStatus) gui.statusDisplay(u"");
    }
    log.close();
    if (!logFile.empty()) {
        book.setParameters({command, logFile});
        book.message(u"osmod.applicationLog", KIND_INFO, __LINE__);
    }

    task->wait();
    // A task that did not finish normally has no usable return code, so the failure carries "255".
    if (task->status() != TST_FINISHED) {
        book.setParameters({a.program});
        book.message(u"osmod.runas.programStartFailed", KIND_ERROR, __LINE__);
        runFailed(command, m_lastCode);
    }
    // Stored before it is judged, so a failing code is already in m_lastCode when runTableRow's
    // catch copies it.
    m_lastCode = long_to_iastring(task->returnCode());
    if (returnCodeFails(book, m_lastCode, c.programSuccessCodes, c.programErrorCodes)) runFailed(command, m_lastCode);
    book.setParameters({command, m_lastCode});
    book.message(u"osmod.applicationReturn", KIND_INFO, __LINE__);
    return m_lastCode;
}

iastring CIaRunAsUser::runProgramParallel(CRunAsArgs a, const CRunAsControlArgs& c) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    m_lastCode = u"255";
    if (!c.condition) {
        book.log(u"Condition is false. Nothing todo.", __LINE__);
        return u"false";
    }
    settleProgramName(a);
    const iastring command = commandText(a, c);
    CWorkingDirectory cwd(book, getSyslibFactory().getProcessService(), c.cwd);
    CIaRef<ISyChildApplication> task = start(a, c, nullptr, u"");
    if (!task) runFailed(command, m_lastCode);
    book.setParameters({command});
    book.message(u"osmod.applicationStarted", KIND_INFO, __LINE__);
    // Ended tasks are dropped before the new one is added, so the list holds only tasks still
    // running.
    std::erase_if(m_parallel, [](const CIaRef<ISyChildApplication>& t) { return t->status() != TST_RUNNING; });
    m_parallel.push_back(task);
    // A parallel row's ProgramReturnCode receives this process id, not a return code.
    m_lastCode = long_to_iastring(task->pid());
    return m_lastCode;
}

iastring CIaRunAsUser::runTableRow(CTableRunArgs& r) {
    KTRACE(logBook());
    // Checked again because runTableRow is virtual and is also reached from runTable.
    if (!enabled()) return u"";
    CRunAsControlArgs c = r.control;
    // A local copy takes the " " fallback, so the row's ArgumentSeparator cell is written back as
    // it was read.
    if (c.argumentSeparator.empty()) c.argumentSeparator = u" ";
    r.programReturnCode = u"255";
    try {
        r.programReturnCode = r.opMode == CALLANDCONTINUE ? runProgramParallel(r.run, c) : runProgram(r.run, c);
    } catch (...) {
        // A code that counts as failure is still the code the program returned.
        r.programReturnCode = m_lastCode;
        throw;
    }
    return u"true";
}

iastring CIaRunAsUser::runTable(const args_t& args) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    // Defaults: the t_CIARUNASUSER table with no filter.
    iastring tableName = u"t_CIARUNASUSER", where;
    getOptionalStringArgument(args, u"TableName", tableName);
    getOptionalStringArgument(args, u"TableWhere", where);
    CIaRef<IKdbClientTable> table = getKeyDBClient().getTable(tableName);
    // The TableWhere text narrows the rows through the table's own select.
    if (!where.empty()) table = table->select(where);
    // NO goes on and returns, ATEND goes on and fails at the end, anything else stops at once.
    const eBreakOnError breakOnError = iastring_to_eBreakOnError(breakOnErrorArgument(args));

    iastring result = u"true";
    long errors = 0;
    for (auto rows = table->rows(); !rows->isDone(); rows->next()) {
        IKdbClientRow& row = rows->current();
        const args_t cells = rowMap(row);
        book.log(u"Processing " + row_to_iastring(cells), __LINE__);
        // Example: "row 3 of t_CIARUNASUSER", naming the row in reports of unreadable cells.
        const iastring context = u"row " + long_to_iastring(row.number()) + u" of " + tableName;
        if (previewing()) {
            // Every row is judged and none is run or written back.
            auto cell = [&cells](const char16_t* key) {
                auto it = cells.find(key);
                return it == cells.end() ? iastring() : it->second;
            };
            // The label uses Program, or ProgramName when Program is empty, read raw from the
            // cells.
            const iastring program = cell(u"Program").empty() ? cell(u"ProgramName") : cell(u"Program");
            reportPlan(row.number(), cell(u"OpMode"), program, [&] {
                CTableRunArgs r = fromRow(row, context);
                return planRun(r, r.opMode);
            });
            continue;
        }
        CTableRunArgs r;
        bool read = false, failed = false;
        try {
            r = fromRow(row, context);
            read = true;
            const iastring rowResult = runTableRow(r);
            // The first row result other than "true" becomes the call's result; a disabled module
            // gives an empty one.
            if (rowResult != u"true" && result == u"true") result = rowResult;
            failed = rowResult == u"false";
        } catch (...) {
            // Its reason was logged where it arose.
            book.log(u"Row " + long_to_iastring(row.number()) + u" failed.", __LINE__);
            transactions().closeTransaction(1);
            result = u"false";
            failed = true;
        }
        if (failed) {
            ++errors;
            // Stops before saveTo, so under immediate break the failing row is not written back.
            if (breakOnError == BREAK_IMMEDIATELY) break;
        }
        // A row that could not be read keeps what its author wrote.
        if (read) saveTo(r, row);
    }
    // Only logs the result; the value itself is returned below.
    traced(result);
    if (errors == 0) return result;
    book.setParameters({long_to_iastring(errors)});
    // The error message names the table and its filter along with the count of failed rows.
    book.addStreamedParameter(tableStreamedText(table, where));
    book.message(u"modlib.errors", KIND_ERROR, __LINE__);
    // With NO the errors are reported but the call still returns its result after closing the
    // transaction.
    if (breakOnError == BREAK_NO) {
        transactions().closeTransaction(1);
        return result;
    }
    // The call's wrapper closes the transaction as failed.
    throw std::runtime_error("errors while handling table");
}
