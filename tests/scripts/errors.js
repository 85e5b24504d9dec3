// A module exception becomes a catchable Error named for the exception's class.
function attempt(what, f) {
    try {
        f();
        print(what, "no error");
    } catch (e) {
        print(what, e instanceof Error, e.name, "|", e.message);
        return e;
    }
}

var e = attempt("abort:", function () {
    CIaOsCheck.abortInstallation({"field(MSGID)": "osmod.check.failed"});
});
print("stack names the call:", /errors\.js:13/.test(e.stack));

// Unknown names reach the class, which rejects them; names are case-sensitive.
attempt("unknown:", function () { CIaOsCheck.noSuchMethod({}); });
attempt("case:", function () { CIaOsExecutes.callandwait({}); });
print("known names stay:", typeof CIaOsExecutes.callAndWait, "unknown ones too:", typeof CIaOsExecutes.anything);

// A method takes one object of named arguments.
attempt("string argument:", function () { CIaOsCheck.wait("Seconds=1"); });

// A failed check with BREAKONERROR at its default stops with the class's exception.
attempt("check:", function () { CIaOsCheck.checkIf({"field(PATTERN1)": "a*", value: "b"}); });

// The script goes on after a caught error.
print(CIaOsCheck.checkIf({"field(PATTERN1)": "b", value: "b"}));
