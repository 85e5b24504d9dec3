// Network objects from a script: entries written into the system root's hosts and services
// files and looked up again, the loopback interface walked, errors caught.
var N = CIaOsNetwork;
function texts(it) {
    var out = [];
    for (; N.NetIterIsDone({index: it}) === "false"; N.NetIterNext({index: it})) out.push(N.NetIterGet({index: it}));
    return out;
}

// The files are made on the first write.
print(N.getHostsFileName() === property("QUILLON_ROOT") + "/etc/hosts");
var h = N.createHostsEntry();
N.HostsEntry_set({index: h, name: "db.example.test", address: "192.0.2.40"});
N.HostsEntry_addName({index: h, name: "db"});
N.HostsEntry_addIPAddress({index: h, address: "2001:DB8::40"});
print(N.HostsEntry_addToHosts({index: h, mode: "append"}));
var db = N.getHostByName({name: "DB"});
print(texts(N.newHostName({index: db})).join(" "), "/", texts(N.newIPAddress({index: db})).join(" "));
var back = N.getHostByAddress({address: "2001:db8::40"});
print(texts(N.newHostName({index: back}))[0]);

// The machine's own name in the root's file makes the host checks' answers known.
var me = N.createHostsEntry();
N.HostsEntry_set({index: me, name: "machine.example.test", address: "192.0.2.30"});
N.HostsEntry_addName({index: me, name: "machine"});
N.HostsEntry_addName({index: me, name: N.getRealHostName()});
N.HostsEntry_addToHosts({index: me, mode: "REPLACE"});
print(CIaOsHosts.getHostName(), CIaOsHosts.getHostNameFullQualified(), CIaOsHosts.getIpAddress());

var s = N.createServicesEntry();
N.ServicesEntry_set({index: s, name: "quillon", protocol: "tcp", port: 4711});
N.ServicesEntry_addName({index: s, name: "quillon-alias"});
N.ServicesEntry_addToServices({index: s, mode: "APPEND"});
var q = N.getServiceByPort({port: 4711, protocol: "tcp"});
print(texts(N.newServiceName({index: q})).join(" "), N.ServicesEntry_getPortNumber({index: q}), N.ServicesEntry_getProtocol({index: q}));
N.ServicesEntry_setPortNumber({index: s, port: 4712});
N.ServicesEntry_addToServices({index: s, mode: "Replace_Name"});
print(N.ServicesEntry_getPortNumber({index: N.getServiceByName({name: "quillon-alias", protocol: "tcp"})}));

// The loopback interface and its IPv4 address.
var lo = N.newNIC({name: "lo"});
for (var a = N.newNICIPIter({index: lo}); N.NICIPIterIsDone({index: a}) === "false"; N.NICIPIterNext({index: a})) {
    var ip = N.NICIPgetIPAddress({index: a});
    if (ip.indexOf(":") < 0) print(N.NICGetName({index: lo}), ip, N.NICIPgetSubnetMask({index: a}));
}
var names = [];
for (var it = N.newNICIter(); N.NICIterIsDone({index: it}) === "false"; N.NICIterNext({index: it}))
    names.push(N.NICGetName({index: N.NICIterGet({index: it})}));
print(names.indexOf("lo") >= 0);

// Errors reach the script as catchable errors.
var bad = [
    function () { N.NICGetName({index: 99}); },
    function () { N.HostsEntry_addName({index: h, name: "evil\n10.0.0.1 victim"}); },
    function () { N.HostsEntry_addToHosts({index: h, mode: "merge"}); },
    function () { N.ServicesEntry_setPortNumber({index: s, port: 70000}); },
    function () { N.getServiceByName({name: "nothere", protocol: "tcp"}); },
];
for (var i = 0; i < bad.length; i++) {
    try {
        bad[i]();
        print("no error");
    } catch (e) {
        print(e.name);
    }
}
