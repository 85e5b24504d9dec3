// An uncaught error ends the script with status 1 and its stack on stderr.
print("before");
function abort() {
    CIaOsCheck.abortInstallation({"field(MSGID)": "osmod.check.failed"});
}
abort();
print("not reached");
