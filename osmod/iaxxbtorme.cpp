/*
 * Runs the tormex archive tool for a script's extract call, or in a preview only describes the
 * run. A real call goes to extractArchive and a preview to planExtraction. Both read the arguments
 * through initialize, stop on a false condition, find the tool with toolPath, demand an archive
 * name and build the same argument string with commandLine. extractArchive then opens the log, may
 * save a target version and runs the tool through runTool, which copies the tool's output into the
 * log and collects extracted names. After the return code is judged, TargetPermission goes on the
 * target and Permission goes on each extracted file that insideTarget accepts.
 */
#include "osmod/iaxxbtorme.h"

#include "host/sy/process.h"
#include "osmod/permissionstring.h"
#include "osmod/programlog.h"

namespace {

// The part after the last "\" or "/".
iastring fileNameOf(const iastring& path) {
    auto slash = path.find_last_of(u"\\/");
    // For example, "dir/sub\\pkg.tar" gives "pkg.tar", and a path that ends in a separator gives
    // an empty name.
    return slash == iastring::npos ? path : path.substr(slash + 1);
}

}  // namespace

iastring CIaOsTORMEX::extract_impl(const args_t& args) {
    // A disabled module answers with an empty string, not "false".
    if (!enabled()) return u"";
    return executeModuleCall([&] {
        // The plan is built only inside reportPlan's callback, and a preview answers "true"
        // whatever the plan says.
        if (!previewing()) return extractArchive(args);
        const auto archive = args.find(u"ArchiveName");
        reportPlan(0, u"EXTRACT", archive == args.end() ? iastring() : archive->second, [&] { return planExtraction(args); });
        return iastring(u"true");
    });
}

// Follows extractArchive's checks in the same order but reports them as a plan. requireArchiveName
// can still throw here.
CPlan CIaOsTORMEX::planExtraction(const args_t& args) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    CExtractArgs a;
    CExtractControlArgs c;
    initialize(args, a, c);
    if (!c.condition) return {CPlan::IN_SYNC, u"EXTRACT", a.archiveName, u"skipped: the condition is false"};
    bool found = false;
    const iastring tool = toolPath(found);
    if (!found) return {CPlan::FAIL, u"EXTRACT", a.archiveName, u"the archive tool " + tool + u" is not there"};
    requireArchiveName(a);
    // Every comma-separated archive must exist: with "a.tar,b.tar", a missing b.tar fails the
    // plan.
    for (const auto& archive : stringSplit(a.archiveName, u","))
        if (!fs().isValidPath(archive) || !fs().exists(*fs().makePath(archive)))
            return {CPlan::FAIL, u"EXTRACT", a.archiveName, u"the archive " + archive + u" is not there"};
    // These are the same defaults extractArchive applies, so the previewed command line matches
    // the real one.
    if (a.targetDirectory.empty()) a.targetDirectory = u".";
    if (c.argumentSeparator.empty()) c.argumentSeparator = u"@";
    iastring details = u"would extract into " + a.targetDirectory + u": " + tool + u" " + commandLine(a, c);
    if (!c.user.empty()) details += u" as the user " + c.user;
    if (!a.targetPermission.empty()) details += u", then set " + a.targetPermission + u" on the target";
    if (!a.permission.empty()) details += u", then set " + a.permission + u" on every extracted file";
    return {CPlan::CHANGE, u"EXTRACT", a.archiveName, details};
}

// This runs after the condition and tool checks, so a false condition or a missing tool is
// reported before an empty name.
void CIaOsTORMEX::requireArchiveName(const CExtractArgs& a) {
    // Without an archive the tool would be asked to extract ",".
    if (!stringTrim(a.archiveName).empty()) return;
    logBook().setParameters({u"ArchiveName"});
    logBook().message(u"osmod.parameterEmpty", KIND_ERROR, __LINE__);
    throw EIaOsTORMEX();
}

// Unless an argument changes them, the struct defaults stand: Condition true, separator "@",
// UpdateStatus true and success codes "0".
void CIaOsTORMEX::initialize(const args_t& args, CExtractArgs& a, CExtractControlArgs& c) {
    KTRACE(logBook());
    // The TORMEX argument names a tool of another platform; here the tool is always the
    // one beside the installer.
    getOptionalStringArgument(args, u"ArchiveName", a.archiveName);
    getOptionalStringArgument(args, u"TargetDirectory", a.targetDirectory);
    getOptionalStringArgument(args, u"ExtractFiles", a.extractFiles);
    getOptionalStringArgument(args, u"TargetPermission", a.targetPermission);
    getOptionalStringArgument(args, u"Permission", a.permission);
    getOptionalStringArgument(args, u"LogFile", a.logFile);
    const iastring context = logBook().getFunctionName();
    getOptionalBoolArgument(args, u"Condition", c.condition, context);
    getOptionalStringArgument(args, u"ArgumentSeparator", c.argumentSeparator);
    getOptionalBoolArgument(args, u"UpdateStatus", c.updateStatus, context);
    getOptionalBoolArgument(args, u"TargetSaveVersion", c.targetSaveVersion, context);
    getOptionalStringArgument(args, u"AddOptions", c.addOptions);
    getOptionalBoolArgument(args, u"OldArchiveType", c.oldArchiveType, context);
    getOptionalStringArgument(args, u"User", c.user);
    getOptionalStringArgument(args, u"Group", c.group);
    getOptionalStringArgument(args, u"Password", c.password);
    getOptionalStringArgument(args, u"ProgramErrorCodes", c.programErrorCodes);
    getOptionalStringArgument(args, u"ProgramSuccessCodes", c.programSuccessCodes);
}

iastring CIaOsTORMEX::extractArchive(const args_t& args) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    CExtractArgs a;
    CExtractControlArgs c;
    initialize(args, a, c);

    // A false condition is no error: the call answers "false" and touches nothing.
    if (!c.condition) {
        book.log(u"Condition is false. Nothing todo.", __LINE__);
        return u"false";
    }
    bool found = false;
    const iastring tool = toolPath(found);
    // A missing tool is only a warning with the answer "false"; a tool that cannot be started
    // later throws.
    if (!found) {
        book.setParameters({tool});
        book.message(u"osmod.applicationNotFound", KIND_WARNING, __LINE__);
        return u"false";
    }
    requireArchiveName(a);
    if (a.targetDirectory.empty()) {
        book.log(u"No target directory given. Current directory will be used.", __LINE__);
        a.targetDirectory = u".";
    }
    // For example, ArchiveName "d/pkg.tar" gives the log "./pkg.tar.log" in the current directory.
    if (a.logFile.empty()) a.logFile = u"./" + fileNameOf(a.archiveName) + u".log";
    // No separator would leave one argument that no tool can read.
    if (c.argumentSeparator.empty()) c.argumentSeparator = u"@";

    // The log is opened before the run so the tool's output has somewhere to go; a null log is
    // passed on as it is.
    CIaRef<ISyFileStream> log = openLog(a.logFile);
    // The version is saved before the tool writes into the target.
    if (c.targetSaveVersion) saveTargetVersion(a.targetDirectory);
    const iastring command = commandLine(a, c);
    const CToolRun run = runTool(tool, command, a, c, log);

    // returnCodeFails weighs the code against ProgramSuccessCodes and ProgramErrorCodes; a code of
    // "255" is treated below like a tool that never started.
    if (!run.started || returnCodeFails(book, run.code, c.programSuccessCodes, c.programErrorCodes)) {
        // A tool that never ran extracted nothing: that is no success, whatever the lists say.
        if (!run.started || run.code == u"255") {
            book.setParameters({tool});
            book.message(u"osmod.applicationNotFoundError", KIND_ERROR, __LINE__);
            throw EIaOsTORMEX();
        }
        book.setParameters({run.code, command});
        // When both are given, Permission takes precedence over TargetPermission in choosing the
        // message.
        book.message(!a.permission.empty()         ? u"osmod.tormex.errorcodeFilesPermission"
                     : !a.targetPermission.empty() ? u"osmod.tormex.errorcodeTargetPermission"
                                                   : u"osmod.tormex.errorcode",
                     KIND_ERROR, __LINE__);
        throw EIaOsTORMEX();
    }
    book.setParameters({tool, command});
    book.message(u"osmod.tormex.succeeded", KIND_INFO, __LINE__);

    // Permissions are set only after a successful run: first the target, then each file.
    if (!a.targetPermission.empty()) {
        setPermission(parsePermission(a.targetPermission, a.targetDirectory), a.targetPermission, a.targetDirectory);
    }
    if (!a.permission.empty()) {
        // The string is parsed once, before the loop, so a bad string fails before any file
        // changes.
        const CPermission permission = parsePermission(a.permission, a.targetDirectory);
        for (const auto& file : run.extracted) {
            const iastring path = a.targetDirectory + u"/" + file;
            // permissionFailed throws, so no later file is touched; files earlier in the list keep
            // their new permissions.
            if (!insideTarget(a.targetDirectory, file)) {
                book.log(u"The extracted file " + file + u" lies outside the target directory or below a link.", __LINE__);
                permissionFailed(path, a.permission);
            }
            setPermission(permission, a.permission, path);
        }
    }
    return u"true";
}

// For example, QUILLON_EXE_DIR "/opt/q" gives "/opt/q/tormex". With the property empty, "./tormex"
// is made absolute against the current directory. An invalid path comes back unchanged, with found
// false.
iastring CIaOsTORMEX::toolPath(bool& found) {
    KTRACE(logBook());
    iastring dir = getPropertyManager().getProperty(u"QUILLON_EXE_DIR");
    if (dir.empty()) dir = u".";
    iastring text = stringTrim(dir + u"/tormex");
    found = false;
    if (!fs().isValidPath(text)) return text;
    CIaRef<ISyPath> path = fs().makePath(text);
    // Run by absolute path, so no later change of directory can swap the tool.
    if (!path->isAbsolute()) path = path->getAbsolutePath();
    text = path->toString();
    // A link counts only if it leads to a regular file.
    if (fs().exists(*path, NT_FILE)) {
        found = true;
    } else if (fs().exists(*path, NT_LINK)) {
        try {
            found = fs().getLink(*path)->getTarget()->getType() == NT_FILE;
        } catch (const ESyException& e) {
            logBook().log(e.getText(), __LINE__);  // a broken link: not found
        }
    }
    return text;
}

iastring CIaOsTORMEX::commandLine(const CExtractArgs& a, const CExtractControlArgs& c) {
    const iastring& s = c.argumentSeparator;
    iastring line = u"-xvgf" + s + a.archiveName;
    if (!c.oldArchiveType && a.archiveName.find(u',') == iastring::npos) line += u",";
    line += s + u"-R" + s + a.targetDirectory;
    if (!a.extractFiles.empty()) line += s + a.extractFiles;
    if (!c.addOptions.empty()) line += s + c.addOptions;
    return line;
}

// keepOldProgramLog runs on the path before it is created again; any syslib error here only costs
// the log.
CIaRef<ISyFileStream> CIaOsTORMEX::openLog(const iastring& path) {
    KTRACE(logBook());
    try {
        keepOldProgramLog(fs(), path);
        return fs().createFile(*fs().makePath(path))->openStream(FOM_WRITE);
    } catch (const ESyException& e) {
        logBook().log(e.getText(), __LINE__);
        logBook().log(u"Problems while writing logfile", __LINE__);
        return nullptr;
    }
}

// "." and a target that does not exist yet are skipped with a log line instead of a saved version.
void CIaOsTORMEX::saveTargetVersion(const iastring& target) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    if (target == u".") {
        book.log(u"Last version of current directory will NOT be saved.", __LINE__);
        return;
    }
    CIaRef<ISyPath> path = fs().makePath(target);
    if (!fs().exists(*path)) {
        book.log(u"The target directory " + target + u" does not exist yet: there is no version to save.", __LINE__);
        return;
    }
    const long version = fs().getNode(*path)->saveVersion(true);
    book.log(u"Version " + long_to_iastring(version) + u" of the target directory " + target + u" was saved.", __LINE__);
}

// The command line is split on the same separator commandLine used to join it.
CIaOsTORMEX::CToolRun CIaOsTORMEX::runTool(const iastring& tool, const iastring& commandLine, const CExtractArgs& a,
                                           const CExtractControlArgs& c, CIaRef<ISyFileStream> log) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    ISyProcessService& processes = getSyslibFactory().getProcessService();
    CSyRunAsRequest request;
    request.user = c.user;
    request.group = c.group;
    request.password = c.password;
    request.program = tool;
    request.arguments = sySplitArguments(commandLine, c.argumentSeparator);
    request.capture = processes.newTaskIO();
    // Not waiting lets the loop below read the output while the tool runs; the return code is
    // fetched only once the output ends.
    request.wait = false;

    CToolRun run;
    CIaRef<ISyChildApplication> task;
    try {
        task = processes.runAsUser(request);
    } catch (const ESyException& e) {
        book.log(u"The archive tool " + tool + u" could not be started: " + e.getText(), __LINE__);
        // A start failure leaves started false and the code at its default "255".
        return run;
    }
    run.started = true;
    // The tool names each file as it is written: entries so far and the one at hand, under
    // the target the user gave.
    IProgress* progress = c.updateStatus ? &getGui().progress() : nullptr;
    CProgressTask extracting(progress, u"extract " + fileNameOf(a.archiveName), IProgress::ENTRIES, 0, 0);
    CProgramLogWriter writer(book, std::move(log));
    iastring line;
    while (request.capture->readLine(line)) {
        writer.putLine(line);
        // For example, the line "x docs/a.txt" records "docs/a.txt"; other lines only go to the
        // log.
        if (stringStartsWith(line, u"x ")) {
            run.extracted.push_back(line.substr(2));
            book.log(u"Extracting... " + run.extracted.back(), __LINE__);
            // With UpdateStatus false, progress is null and nothing is shown.
            if (progress && progress->advance(1, 0)) progress->current(a.targetDirectory + u"/" + run.extracted.back());
        }
    }
    const int code = task->returnCode(true);
    run.code = long_to_iastring(code);
    writer.close();
    return run;
}

// Backslashes count as slashes, and an empty or absolute name or any ".." part is refused. For
// target "/t" and "a/b/c.txt", "/t/a" and "/t/a/b" are checked for links, but "c.txt" is not.
bool CIaOsTORMEX::insideTarget(const iastring& target, const iastring& file) {
    KTRACE(logBook());
    iastringlist parts = stringSplit(stringSubstituteAll(file, u"\\", u"/"), u"/");
    if (parts.empty() || file[0] == u'/' || file[0] == u'\\') return false;
    iastring prefix = target;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == u"..") return false;
        prefix += u"/" + parts[i];
        // A link on the way would take the change elsewhere; the last part may be a link itself.
        if (i + 1 < parts.size() && parts[i] != u"." && fs().exists(*fs().makePath(prefix), NT_LINK)) return false;
    }
    return true;
}

// The ACL is read, changed by the parsed permission and written back with INHERITNONE. Syslib and
// permission-string errors both end in permissionFailed, which throws.
void CIaOsTORMEX::setPermission(const CPermission& permission, const iastring& text, const iastring& path) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    try {
        CIaRef<ISyNode> node = fs().getNode(*fs().makePath(path));
        if (node->getType() == NT_LINK) {
            // Changing it would change the link's target, which may lie anywhere.
            book.log(u"The link " + path + u" keeps its permissions.", __LINE__);
            return;
        }
        CIaRef<ISyACL> acl = node->getACL();
        permission.applyTo(*acl);
        node->setACL(*acl, INHERITNONE);
    } catch (const ESyException& e) {
        book.log(e.getText(), __LINE__);
        permissionFailed(path, text);
    } catch (const EPermissionString&) {
        permissionFailed(path, text);
    }
}

// permissionFailed never returns, so no value is needed after the catch.
CPermission CIaOsTORMEX::parsePermission(const iastring& text, const iastring& path) {
    try {
        return CPermission(getSyslibFactory(), logBook(), text);
    } catch (const EPermissionString&) {
        permissionFailed(path, text);
    }
}

// Names the path and the permission text in the error message, then ends the call with
// EIaOsTORMEX.
void CIaOsTORMEX::permissionFailed(const iastring& path, const iastring& permission) {
    logBook().setParameters({path, permission});
    logBook().message(u"osmod.tormex.changePermissionFilesFailed", KIND_ERROR, __LINE__);
    throw EIaOsTORMEX();
}
