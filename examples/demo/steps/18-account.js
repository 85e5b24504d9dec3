// Account objects: a group and a user made, looked at and removed again by handle.
var A = CIaOsAccount;
var group = A.createGroup({name: "appdata", id: ""});
var user = A.createUser({name: "appdata", comment: "Demo data owner", home: "/home/appdata", shell: "/bin/sh",
                         groups: "users"});
A.setPrimaryGroup({index: user, groupIndex: group});
var member = [];
for (var it = A.getMembership({index: user}); A.accountIterIsDone({index: it}) === "false"; A.accountIterNext({index: it}))
    member.push(A.getName({index: A.accountIterGet({index: it})}));
print("user " + A.getName({index: user}) + " (" + A.getId({index: user}) + "), groups: " + member.join(", "));
print("minimum password length: " + A.getMinPasswordLength({domain: ""}));
try {
    A.getPublicId({id: "everyone"});
} catch (e) {
    print("refused as expected: " + e.name + ": " + e.message);
}
A.remove({index: user});
A.remove({index: group});
print("removed again: " + (A.isExisting({type: "USER", id: "appdata"}) === "false"));
