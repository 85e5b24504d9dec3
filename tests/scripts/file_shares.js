// Shares, ACLs and mounts as an installation script uses them: the installed folder exported
// in the system root's etc/exports, its ACL widened for a group, the file system that holds
// it found among all mounted ones.
var F = CIaOsFile;
F.createDirectory({nodeName: "srv/data"});
var data = F.newNode({nodeName: "srv/data"});

// The root's etc/group names the group the ACL grants to.
var group = F.newNode({nodeName: F.createFile({nodeName: property("QUILLON_ROOT") + "/etc/group"})});
var g = F.newFileStream({nodeIndex: group, openMode: "WRITE"});
F.putLine({index: g, line: "root:x:0:"});
F.putLine({index: g, line: "staff:x:1600:"});
F.close({index: g});

var acl = F.newACL();
F.aclModifyRights({index: acl, aclType: "COMPATIBLE_FILE", rights: "u::rwx,g::rx,g:staff:rwx,o::-"});
print("setACL", F.setACL({index: data, aclIndex: acl, mode: "INHERITFILES|INHERITDIRECTORIES"}));
print("acl", F.aclToString({index: F.getACL({index: data}), aclType: "compatible_file"}));

var share = F.createFSExport({index: data, shareName: "data", description: "installed data", options: "READ|WRITE"});
F.createFSExport({index: F.newNode({nodeName: "srv"}), shareName: "all", description: "", options: "READ"});
F.FSExportUnshare({index: share});
for (var it = F.newFSExportIter(); F.FSExportIterIsDone({index: it}) == "false"; F.FSExportIterNext({index: it})) {
  var e = F.FSExportIterGet({index: it});
  print("share", F.getShareName({index: e}), "[" + F.getShareDescription({index: e}) + "]",
        F.getExportOptions({index: e}), "shared:", F.FSExportIsShared({index: e}));
}
F.FSExportShare({index: F.newFSExport({share: "data"})});
print("data shared again:", F.FSExportIsShared({index: share}));

// The mount that holds the folder is one of all mounted file systems.
var mount = F.getFSMount({index: data});
var point = F.getMountPoint({index: mount});
var found = 0;
for (var it = F.newFSMountIter(); F.FSMountIterIsDone({index: it}) == "false"; F.FSMountIterNext({index: it}))
  if (F.getMountPoint({index: F.FSMountIterGet({index: it})}) == point) found++;
print("mount found", found > 0, "mounted", F.isMounted({index: mount}),
      "type known", /^(LOCAL|NETWORK)$/.test(F.getFSType({index: mount})),
      "options", /^READ/.test(F.getMountOptions({index: mount})),
      "space", Number(F.getFreeSpace({index: mount})) > 0,
      "acls", F.supportsACLs({index: mount}));
var mp = F.FSMount_getMountPointPathObject({index: mount});
print("mount point is an ancestor", F.Path_isAncestorPathOf({index: mp, other: F.Node_getPathObject({index: data})}) == "true" || point == "/");
