// The demo installation as a script: check the input, run the program table, report.
var target = args[0];
if (!target) {
    print("usage: install.js TARGET");
    exit(2);
}

CIaOsCheck.checkIf({"field(PATTERN1)": "/*", "TargetDir": target});
print("target directory accepted: " + target);

var result = CIaOsExecutes.executesDo({"field(BREAKONERROR)": "ATEND"});
print("program table done: " + result);
print("installed as user " + CIaOsExecutes.getCurrentUser() + " in " + CIaOsExecutes.getCurrentWorkingDirectory());

try {
    CIaOsCheck.checkIf({"field(PATTERN1)": "####", "Port": "http"});
} catch (e) {
    print("rejected as expected: " + e.name + ": " + e.message);
}
log("demo installation finished");
