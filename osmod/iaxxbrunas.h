// CIaRunAsUser: runs a program under another account, from named arguments or from the
// rows of t_CIARUNASUSER, with its output in a log file and its return code judged
// against lists of success and error codes.
#pragma once

#include <vector>

#include "host/sy/process.h"
#include "osmod/iaxxcrunas.h"

class CIaRunAsUser : public CIaRunAsUserConnect, public CModuleInterfaceHelper<CIaRunAsUser> {
public:
    enum eOpMode { CALLANDWAIT, CALLANDCONTINUE };

    // What to run.
    struct CRunAsArgs {
        iastring program, programName, programArguments, logFile;
    };
    // How to run it. SwitchEnvironment is carried and written back; it changes nothing.
    struct CRunAsControlArgs {
        bool condition = true;
        iastring argumentSeparator = u" ";
        iastring cwd;
        bool switchEnvironment = false, updateStatus = false, noLogFile = false, suppressParameterTrace = false;
        iastring user, group, password;
        iastring programErrorCodes, programSuccessCodes;
    };
    // One row of the table.
    struct CTableRunArgs {
        CRunAsArgs run;
        CRunAsControlArgs control;
        iastring programReturnCode = u"255";
        eOpMode opMode = CALLANDWAIT;
    };

protected:
    iastring run_impl(const args_t& args) override;
    iastring runParallel_impl(const args_t& args) override;
    iastring executesDo_impl(const args_t& args) override;
    iastring executesDoSingle_impl(const args_t& args) override;

    // Runs and waits: the return code as text, "false" when the condition is false.
    virtual iastring runProgram(CRunAsArgs a, const CRunAsControlArgs& c);
    // Starts: the program's process id as text, "false" when the condition is false.
    virtual iastring runProgramParallel(CRunAsArgs a, const CRunAsControlArgs& c);
    // One row in its mode; its result goes into ProgramReturnCode. "true".
    virtual iastring runTableRow(CTableRunArgs& r);

private:
    // Fields read from named arguments (empty truth value: true), `withTableFields` adding
    // ProgramReturnCode and OpMode.
    CTableRunArgs fromArguments(const args_t& args, bool withTableFields);
    // Fields read from a row; an empty cell keeps the default.
    CTableRunArgs fromRow(IKdbClientRow& row, const iastring& context);
    // Writes every field back into the row's column of the same name.
    void saveTo(CTableRunArgs& r, IKdbClientRow& row);
    eOpMode toOpMode(const iastring& text);
    iastring runTable(const args_t& args);

    void settleProgramName(CRunAsArgs& a);
    iastring commandText(const CRunAsArgs& a, const CRunAsControlArgs& c) const;
    // The log file's name, an earlier file of that name kept as a version.
    iastring prepareLogfile(const CRunAsArgs& a);
    // The started task, or null after the reason and "osmod.runas.programStartFailed".
    CIaRef<ISyChildApplication> start(const CRunAsArgs& a, const CRunAsControlArgs& c, CIaRef<ISyTaskIO> capture,
                                      const iastring& outputFile);
    [[noreturn]] void runFailed(const iastring& command, const iastring& code);
    iastring traced(const iastring& result);
    // A preview says what would run and runs nothing: "true".
    iastring previewCall(const args_t& args, bool withTableFields, eOpMode mode);
    CPlan planRun(CTableRunArgs r, eOpMode mode);

    // Programs started in parallel, kept so that they are reaped once they end.
    std::vector<CIaRef<ISyChildApplication>> m_parallel;
    // The code of the last run, failed or not, for the row's ProgramReturnCode.
    iastring m_lastCode = u"255";
};
