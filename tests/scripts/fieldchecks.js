// Field checks from a script: checkField(value[, row]) on a class object answers "" when
// the class accepts the value, else the text of the message that rejects it.
var root = property("QUILLON_ROOT");
function show(r) { return r === "" ? "accepted" : r; }

print(show(CIaOsCheckNode.checkField(root + "/etc")));      // an empty directory
print(show(CIaOsCheckNode.checkField(root)));               // holds etc
print(show(CIaOsCheckNode.checkField(root + "/new/app")));  // not there yet
print(show(CIaOsCheckNode.checkField("opt/app")));
print(show(CIaOsCheckNode.checkField(root + "/my app")));
print(show(CIaOsCheckNode.checkField()));                   // no value

print(show(CIaOsCheckJava.checkField(root, {JAVA_MIN_VERSION: "11"})));
print(show(CIaOsCheckJava.checkField(root, {JAVA_MIN_VERSION: "11", CHECKJAVAC: "perhaps"})));

// Every class answers checkField; one without a field check accepts every value.
print(show(CIaOsCheck.checkField("anything")));
// It is not one of the class's script methods.
print(Object.keys(CIaOsCheckNode).length, typeof CIaOsCheckNode.checkField);
try {
    CIaOsCheckNode.checkField("/x", "not an object");
} catch (e) {
    print(e.name, e.message);
}
