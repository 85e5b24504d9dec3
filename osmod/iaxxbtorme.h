// CIaOsTORMEX: extracts an archive with the archive tool tormex beside the installer, keeps
// the tool's output in a log file, judges its return code and sets permissions on the
// target directory and on what was extracted.
#pragma once

#include "host/sy/filesystem.h"
#include "osmod/iaxxctorme.h"

class CPermission;

class CIaOsTORMEX : public CIaOsTORMEXConnect, public CModuleInterfaceHelper<CIaOsTORMEX> {
protected:
    iastring extract_impl(const args_t& args) override;

private:
    // What to extract where.
    struct CExtractArgs {
        iastring archiveName;
        iastring targetDirectory = u".";
        iastring extractFiles;
        iastring targetPermission;
        iastring permission;
        iastring logFile;
    };
    // How to run the tool.
    struct CExtractControlArgs {
        bool condition = true;
        iastring argumentSeparator = u"@";
        bool updateStatus = true;
        bool targetSaveVersion = false;
        iastring addOptions;
        bool oldArchiveType = false;
        iastring user, group, password;
        iastring programErrorCodes;
        iastring programSuccessCodes = u"0";
    };
    // What a run of the tool left.
    struct CToolRun {
        bool started = false;
        iastring code = u"255";
        iastringlist extracted;  // relative to the target directory
    };

    void initialize(const args_t& args, CExtractArgs& a, CExtractControlArgs& c);
    iastring extractArchive(const args_t& args);
    // A preview: what the extraction would do, judged without running the tool.
    CPlan planExtraction(const args_t& args);
    void requireArchiveName(const CExtractArgs& a);
    // The tool's absolute path; `found` tells whether a file is there.
    iastring toolPath(bool& found);
    iastring commandLine(const CExtractArgs& a, const CExtractControlArgs& c);
    // The log file begun anew; null after "Problems while writing logfile".
    CIaRef<ISyFileStream> openLog(const iastring& path);
    void saveTargetVersion(const iastring& target);
    CToolRun runTool(const iastring& tool, const iastring& commandLine, const CExtractArgs& a,
                     const CExtractControlArgs& c, CIaRef<ISyFileStream> log);
    // A permission string that does not parse fails the call, naming `path`.
    CPermission parsePermission(const iastring& text, const iastring& path);
    // Sets the permission on `path`, a file's link left alone; a failure fails the call.
    void setPermission(const CPermission& permission, const iastring& text, const iastring& path);
    // Whether an extracted file lies inside the target and is reached through no link.
    bool insideTarget(const iastring& target, const iastring& file);
    [[noreturn]] void permissionFailed(const iastring& path, const iastring& permission);
    ISyFileSystem& fs() { return getSyslibFactory().getFileSystem(); }
};
