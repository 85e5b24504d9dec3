// The installed tree as file objects: walked with an iterator, sizes and versions printed,
// the configuration file written and read back through streams.
var F = CIaOsFile;
var app = args[0] + "/app";

function walk(dir, indent) {
  for (var it = F.newIterator({nodeIndex: dir}); F.iteratorIsDone({index: it}) == "false"; F.iteratorNext({index: it})) {
    var node = F.iteratorGetIndex({index: it});
    var type = F.getNodeTypeIndex({index: node});
    var line = indent + F.iteratorGet({index: it}) + "  " + type;
    if (type == "FILE") line += "  " + F.getSize({index: node}) + " MB, " + F.getVersion({index: node}) + " saved version(s)";
    if (type == "LINK") line += " -> " + F.linkGetTarget({index: node});
    print(line);
    if (type == "DIRECTORY") walk(node, indent + "  ");
  }
}
var top = F.newNode({nodeName: app});
walk(top, "  ");
print("total: " + F.getTotalSize({index: top}) + " MB");

var conf = F.newNode({nodeName: app + "/etc/app.conf"});
print("app.conf saved as version " + F.saveVersion({index: conf, copyACL: "yes"}));
var out = F.newFileStream({nodeIndex: conf, openMode: "TRUNCATE"});
F.putLine({index: out, line: "home=" + app});
F.putLine({index: out, line: "port=8080"});
F.close({index: out});
var lines = [];
var conf_in = F.newFileStream({nodeIndex: conf, openMode: "READ"});
for (var it = F.newFileStreamIter({streamIndex: conf_in}); F.streamIterIsDone({index: it}) == "false"; F.streamIterNext({index: it}))
  lines.push(F.streamIterGet({index: it}));
F.close({index: conf_in});
print("app.conf now: " + lines.join("; ") + " (mode " + F.getmod({index: conf}) + ")");

var tool = eval(F.getZOLFileVersion({index: F.newNode({nodeName: app + "/bin/tool"})}));
print("bin/tool: version " + tool.FileVersion + ", product " + tool.ProductVersion + ", " + tool.Platform + ", build " + tool.SpecialBuild);
var mount = F.getFSMount({index: top});
print("on " + F.getMountPoint({index: mount}) + " (" + F.getFSType({index: mount}) + ", ACLs: " + F.supportsACLs({index: mount}) + "), " +
      Math.round(Number(F.getFreeSpace({index: mount}))) + " MB free");
