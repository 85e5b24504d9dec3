// The machine's facts as a script sees them; the kernel parameters are a program to eval.
var S = CIaOsSystem;
print("kernel " + S.getOSVersionMajor() + "." + S.getOSVersionMinor() + "." + S.getOSVersionBuild() +
      ", configuration in " + S.getSpecialPath({which: "WINDOWS"}) + ", programs in " + S.getSpecialPath({which: "SYSTEM"}));
var params = eval(S.getKernelParameters());
print(Object.keys(params).length + " kernel parameters; kernel.pid_max = " + params["kernel.pid_max"] +
      ", fs.file-max = " + params["fs.file-max"]);
// The product needs a restart: recorded, and listed by quillon when the run ends.
S.reboot({command: "/opt/app/bin/first-start"});
print("reboot requested");
