// Every registered class is a global object whose methods are its script methods.
print(typeof CIaOsCheck, typeof CIaOsExecutes);
print(Object.keys(CIaOsCheck).join(" "));
print(typeof CIaOsCheck.checkIf, CIaOsCheck.checkIf.name);

// One object of named string arguments in, the result string out.
var r = CIaOsCheck.checkIf({"field(PATTERN1)": "a*", "field(PATTERN2)": "1?", first: "abc", second: 12});
print(typeof r, r);
print(CIaOsCheck.checkIf({"field(PATTERN1)": "a*", "field(BREAKONERROR)": "NO", value: "xyz"}));
// Non-string values are converted with ToString: 7 -> "7", true -> "true".
print(CIaOsCheck.checkIf({"field(PATTERN1)": "7", "field(PATTERN2)": "true", n: 7, b: true}));
// No argument object means no arguments.
print(CIaOsCheck.wait(), CIaOsCheck.wait(null), CIaOsCheck.wait({Seconds: 0}));

print(CIaOsExecutes.getCurrentProperty({INSTALL_DIR: ""}));
print(CIaOsExecutes.getCurrentEnv({KESTRUM_SCRIPT_TEST: ""}));
print(CIaOsExecutes.getCurrentUser() === CIaOsExecutes.getCurrentUser(), /^[0-9]+$/.test(CIaOsExecutes.getCurrentUser()));
