#include "osmod/iaxxbckjav.h"

#include "host/gui.h"
#include "host/sy/filesystem.h"
#include "host/sy/process.h"
#include "host/sy/sysinfo.h"
#include "osmod/javaversion.h"

namespace {

// `java -version` takes well under a second; a program that takes this long is not one.
constexpr long kDefaultWaitSeconds = 20;
// The output kept for the log.
constexpr std::size_t kLoggedOutput = 2000;
// Where a bad row value is reported from.
constexpr const char16_t* kContext = u"CIaOsCheckJava::checkField";

}  // namespace

long CIaOsCheckJava::waitMilliseconds() {
    const iastring text = getPropertyManager().getProperty(u"QUILLON_JAVA_WAIT");
    if (text.empty()) return kDefaultWaitSeconds * 1000;
    if (stringIsNumeral(text) && text.size() <= 6) return std::stol(quillon::toUtf8(text)) * 1000;
    logBook().log(u"QUILLON_JAVA_WAIT is not a number of seconds: '" + text + u"'; waiting " +
                      long_to_iastring(kDefaultWaitSeconds) + u" seconds.",
                  __LINE__);
    return kDefaultWaitSeconds * 1000;
}

iastring CIaOsCheckJava::versionOutput(const iastring& java) {
    KTRACE(logBook());
    ISyProcessService& processes = getSyslibFactory().getProcessService();
    CIaRef<ISyChildApplication> child = processes.newChildApplication();
    child->setExecutable(java);
    child->setArguments(iastringlist{u"-version"});
    // Nothing to read: a program that waits for input sees its end at once.
    CIaRef<ISyTaskIO> input = processes.newTaskIO(), output = processes.newTaskIO();
    input->close();
    child->setInput(input);
    child->setOutput(output);
    child->setErrorToOutput(true);  // java -version writes to stderr
    try {
        child->start(false);
    } catch (const ESyException& e) {
        logBook().log(u"The Java program could not be run: " + e.getText(), __LINE__);
        return {};
    }
    const long waitMs = waitMilliseconds();
    if (!child->waitFor(waitMs))
        logBook().log(java + u" -version did not end within " + long_to_iastring(waitMs / 1000) + u" seconds and was stopped.",
                      __LINE__);
    // Ends a program still running, and the output where something it started holds it.
    child->cancel();
    iastring text, line;
    while (output->readLine(line)) text += line + u"\n";
    logBook().log(java + u" -version printed: " + stringTrim(text.substr(0, kLoggedOutput)), __LINE__);
    return text;
}

CFieldVerdict CIaOsCheckJava::checkValue(const IScreenField& field) {
    CModuleLogBook& book = logBook();
    KTRACE(book);
    const iastring checkJavacText = field.rowValue(u"CHECKJAVAC");
    const iastring minText = stringTrim(field.rowValue(u"JAVA_MIN_VERSION"));
    // A screen row without the field does not ask for the compiler.
    bool checkJavac = false;
    if (isTrueWord(checkJavacText)) {
        checkJavac = true;
    } else if (!checkJavacText.empty() && !isFalseWord(checkJavacText)) {
        return CFieldVerdict::reject(u"utlmod.boolRequired", {u"CHECKJAVAC", checkJavacText, kContext});
    }
    std::optional<CJavaVersion> minimum;
    if (!minText.empty() && !(minimum = parseJavaVersion(minText)))
        return CFieldVerdict::reject(u"utlmod.badArgumentType", {u"JAVA_MIN_VERSION", minText, kContext});

    // Without a directory the programs would be looked for at the file system's root.
    const iastring home = field.value();
    if (home.empty()) return CFieldVerdict::reject(u"osmod.check.emptyDirName");
    const bool separatorAtEnd = home.back() == u'/' || home.back() == u'\\';
    const iastring bin = home + (separatorAtEnd ? u"bin/" : u"/bin/");
    const iastring exe = stringStartsWith(getSyslibFactory().getSystemInfo().osName(), u"Windows") ? u".exe" : u"";
    const iastring java = bin + u"java" + exe, javac = bin + u"javac" + exe;

    std::optional<CJavaVersion> found = findJavaVersion(versionOutput(java));
    if (!found) return CFieldVerdict::reject(u"ind-rel.ind-os.ind-db.Jexor.NoJavaVersion");
    book.log(u"Java version found: " + found->text + u", minimum: " + minText, __LINE__);
    if (minimum && compareJavaVersions(*found, *minimum) < 0)
        return CFieldVerdict::reject(u"ind-rel.ind-os.ind-db.Jexor.JavaVersionError", {found->text, minText});

    if (checkJavac) {
        ISyFileSystem& fs = getSyslibFactory().getFileSystem();
        fs.getNode(*fs.makePath(javac));  // a missing compiler is the library's failure
    }
    return CFieldVerdict::accept();
}
