// File objects as an installation script uses them: a tree made, walked and measured, a
// configuration file edited through streams and versions, paths taken apart with records
// and lists, and the errors a script can catch.
var F = CIaOsFile;
var base = F.getFullName({index: F.newNode({nodeName: "."})});
function rel(full) { return full.substring(base.length + 1); }

F.createDirectory({nodeName: "app/etc"});
F.createDirectory({nodeName: "app/bin"});
print("created", F.createFile({nodeName: "app/bin/run"}));
var conf = F.newNode({nodeName: F.createFile({nodeName: "app/etc/app.conf"})});
F.chmod({index: conf, mode: "640"});
print("mode", F.getmod({index: conf}), F.aclToString({index: F.getACL({index: conf}), aclType: "COMPATIBLE_FILE"}));

// Write the configuration, keep it as version 1, then change one value.
var w = F.newFileStream({nodeIndex: conf, openMode: "WRITE"});
F.putLine({index: w, line: "port=8080"});
F.putLine({index: w, line: "name=demo"});
F.close({index: w});
print("saved version", F.saveVersion({index: conf, copyACL: "yes"}));

var r = F.newFileStream({nodeIndex: conf, openMode: "READ"});
var lines = [];
for (var it = F.newFileStreamIter({streamIndex: r}); F.streamIterIsDone({index: it}) == "false"; F.streamIterNext({index: it}))
  lines.push(F.streamIterGet({index: it}));
F.close({index: r});
var t = F.newFileStream({nodeIndex: conf, openMode: "TRUNCATE"});
for (var i = 0; i < lines.length; i++) F.putLine({index: t, line: lines[i].replace("8080", "9090")});
F.close({index: t});

function show(node) {
  var s = F.newFileStream({nodeIndex: node, openMode: "READ"});
  var out = [];
  while (F.eof({index: s}) == "false") out.push(F.getLine({index: s}));
  F.close({index: s});
  return out.join(" ");
}
print("now", show(conf), "| version", F.getVersion({index: conf}));

// The installed tree, walked with iterators.
function walk(dir, indent) {
  for (var it = F.newIterator({nodeIndex: dir}); F.iteratorIsDone({index: it}) == "false"; F.iteratorNext({index: it})) {
    var child = F.iteratorGetIndex({index: it});
    var type = F.getNodeTypeIndex({index: child});
    print(indent + F.iteratorGet({index: it}), type, type == "FILE" ? F.getSize({index: child}) + " MB" : "");
    if (type == "DIRECTORY") walk(child, indent + "  ");
  }
}
var app = F.newNode({nodeName: "app"});
walk(app, "");
print("total", F.getTotalSize({index: app}), "MB");
var backups = F.newIterator({nodeIndex: F.newNode({nodeName: "app/etc"}), globPattern: "*.~*~"});
print("backup", F.iteratorGet({index: backups}));

// Records and lists are script literals.
var p = F.getFSPath({path: "app/etc/app.conf.~1~"});
var parts = eval(F.Path_splitFileName({index: p}));
print("split", parts.name, parts.extension, parts.version, typeof parts.version);
var pf = eval(F.Path_splitIntoParentAndFile({index: p}));
print("parent", F.Path_toString({index: pf.parent}), "file", pf.fileName);
var ancestors = eval(F.Path_getAncestors({index: F.getFSPath({path: "/opt/app/etc"})}));
var texts = [];
for (var i = 0; i < ancestors.length; i++) texts.push(F.Path_toString({index: ancestors[i]}));
print("ancestors", texts.join(" "));
F.setTimeStamp({index: conf, ctime: 0, mtime: 1000000000, atime: 1100000000});
var ts = eval(F.getTimeStamp({index: conf}));
print("times", ts.length, ts[1], ts[2]);
print("versions", F.getZOLFileVersion({index: conf}));

// Back to the saved version.
print("reverted to", F.revertVersion({index: conf}), "|", show(conf));

// What a script can catch.
function attempt(what, f) {
  try { print(what, "->", f()); } catch (e) { print(what, "->", e.name + ":", e.message); }
}
attempt("handle -1", function () { return F.getName({index: "-1"}); });
attempt("no such type", function () { return F.isExisting({nodeName: "app", nodeType: "folder"}); });
attempt("no type at all", function () { return F.isExisting({nodeName: "app"}); });
attempt("iterate a file", function () { return F.newIterator({nodeIndex: conf}); });
var open = F.newFileStream({nodeIndex: conf, openMode: "READ"});
print("remove app", F.remove({index: app}), F.getNodeType({nodeName: "app"}));
attempt("stream below it", function () { return F.getLine({index: open}); });
attempt("removed node", function () { return F.getName({index: app}); });
