// load(file) runs another script in the same global scope; a relative name is taken
// from the folder of the script that calls load(), not from the working directory.
load("lib/common.js");
print(commonLoaded, greet("world"), innerFrom);
// After the nested load, names are relative to this script's folder again.
load("lib/nested/inner.js");
print("again:", innerFrom);

function attempt(f) {
    try { f(); print("no error"); } catch (e) { print(e.name, "|", e.message.replace(/\/.*\/lib\//, ".../lib/")); }
}
attempt(function () { load("lib/missing.js"); });
attempt(function () { load("lib/broken.js"); });
attempt(function () { load("lib/throws.js"); });
print("ran until the throw:", beforeThrow);
attempt(function () { load(); });
