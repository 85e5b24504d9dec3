// CIaOsSystem from a script: answers are texts, kernel parameters a program to evaluate.
var S = CIaOsSystem;
print(S.getOSName(), S.getEndianness(), S.getEndianness());
print(/^linux-/.test(S.getOSFAName()), S.getRuntimeOSFAName() === "linux-" + S.getOSUname().split(" ").pop());
print(/^[0-9]+$/.test(S.getOSVersionMajor() + S.getOSVersionMinor() + S.getOSVersionBuild()), S.getOSBits() === "64" || S.getOSBits() === "32");
print(Number(S.getCPUCount()) >= 1, Number(S.getRamSize()) > 16, Number(S.getSwapSize()) >= 0);

// Special directories under the system root, the name in any case.
var root = property("QUILLON_ROOT");
print(S.getSpecialPath({which: "windows"}) === root + "/etc", S.getSpecialPath({which: "SYSTEM"}) === root + "/usr/bin");
try {
    S.getSpecialPath({which: "TEMP"});
} catch (e) {
    print("rejected:", e.message);
}

// The program evaluates to one object with every parameter of the running kernel.
var params = eval(S.getKernelParameters());
print(typeof params, params["kernel.ostype"], /^[0-9]+$/.test(params["fs.file-max"]));
var names = Object.keys(params);
print(names.length > 100, names.every(function (n) { return typeof params[n] === "string"; }));
print(names.every(function (n) { return /^(abi|debug|dev|fs|kernel|net|user|vm|sunrpc|crypto)\./.test(n); }));

// Nothing reboots; the host lists the requests when the run ends.
print(JSON.stringify(S.reboot({password: "s3cret-word", command: "/opt/app/bin/finish"})), JSON.stringify(S.reLogin({})));
