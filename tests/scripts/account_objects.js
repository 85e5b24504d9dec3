// Users and groups as script objects, in the test's own system root (account_objects.root).
var A = CIaOsAccount;
function names(iterator) {
    var out = [];
    for (; A.accountIterIsDone({index: iterator}) === "false"; A.accountIterNext({index: iterator}))
        out.push(A.getName({index: A.accountIterGet({index: iterator})}));
    return out;
}
function attempt(f) {
    try {
        return f();
    } catch (e) {
        return e.name + ": " + e.message;
    }
}

var staff = A.createGroup({name: "staff", id: "3000"});
var extra = A.createGroup({name: "extra", id: ""});
// Group arguments count in the byte order of their names, whatever the order given here.
var alice = A.createUser({name: "alice", id: "3001", comment: "Alice A", home: "/home/alice", shell: "/bin/sh",
                          password: "Correct-Horse", groupsZ: "extra", groups: "staff"});
print("handles", staff, extra, alice);
print("alice", A.getId({index: alice}), A.getAccountType({index: alice}), A.getDescription({index: alice}),
      A.getHomeDirectory({index: alice}), A.getLoginShell({index: alice}), A.getDomain({index: alice}));
var member = names(A.getMembership({index: alice}));
print("member of", member.length, JSON.stringify(member));
print("primary", A.getName({index: A.getPrimaryGroup({index: alice})}));
print("password", A.hasPassword({index: alice}), A.checkPassword({index: alice, password: "Correct-Horse"}),
      A.checkPassword({index: alice, password: "wrong"}), A.getMinPasswordLength({domain: "testhost"}));

A.setPrimaryGroup({index: alice, groupIndex: staff});
A.cancelMembership({index: alice, groupIndex: extra});
A.rename({index: alice, name: "alicia"});
print("after", A.getName({index: alice}), A.getName({index: A.getPrimaryGroup({index: alice})}),
      A.isMember({index: alice, group: "extra"}), JSON.stringify(names(A.getMembers({index: staff}))));
print("well-known", A.getPublicId({id: "Everyone"}), A.getPublicId({id: "System"}),
      A.isExisting({type: "GROUP", id: "users"}), A.isExisting({type: "USER", id: "users"}));

print(attempt(function () { return A.getName({index: "42"}); }));
print(attempt(function () { return A.getPublicId({id: "everyone"}); }));
print(attempt(function () { return A.getAccount({type: "Group", id: "staff"}); }));
print(attempt(function () { return A.getHomeDirectory({index: staff}); }));
print(attempt(function () { return A.cancelMembership({index: alice, groupIndex: staff}); }));

A.removeWithoutHome({index: alice});
A.remove({index: extra});
A.remove({index: staff});
print("left", A.isExisting({type: "USER", id: "alicia"}), A.isExisting({type: "GROUP", id: "staff"}));
