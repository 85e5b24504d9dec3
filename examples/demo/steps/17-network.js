// The machine's interfaces and their addresses, then a services entry for the application.
var N = CIaOsNetwork;
for (var it = N.newNICIter(); N.NICIterIsDone({index: it}) === "false"; N.NICIterNext({index: it})) {
    var nic = N.NICIterGet({index: it}), addresses = [];
    for (var a = N.newNICIPIter({index: nic}); N.NICIPIterIsDone({index: a}) === "false"; N.NICIPIterNext({index: a}))
        addresses.push(N.NICIPgetIPAddress({index: a}) + "/" + N.NICIPgetSubnetMask({index: a}));
    print(N.NICGetName({index: nic}) + ":", addresses.length ? addresses.join(" ") : "(no address)");
}
var s = N.createServicesEntry();
N.ServicesEntry_set({index: s, name: "demo-app", protocol: "tcp", port: 4711});
N.ServicesEntry_addToServices({index: s, mode: "REPLACE"});
print("services entry written to", N.getServicesFileName());
