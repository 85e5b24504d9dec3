// exit(code) ends the script with that status, even from inside try/catch.
print("before");
try {
    exit(3);
} catch (e) {
    print("the catch block must not run on");
} finally {
    print("finally must not print either");
}
print("not reached");
