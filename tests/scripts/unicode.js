// Text crosses between scripts and classes as UTF-16: non-ASCII and astral characters
// (a surrogate pair in the script) survive every direction.
var smile = "😀";
print(smile.length, smile.charCodeAt(0).toString(16), smile.charCodeAt(1).toString(16), smile === "\ud83d\ude00");

// host property -> class -> script
var viaClass = CIaOsExecutes.getCurrentProperty({TEXT: ""});
print(viaClass, viaClass.length, viaClass === property("TEXT"), viaClass === "Grüße 😀 中文");

// script -> class (as an argument name) -> environment -> class -> script
var env = CIaOsExecutes.getCurrentEnv({"KESTRUM_ÄÖ_😀": ""});
print(env, env.length, env === "wert 😀 €");

// command line -> script
print(args[0], args[0].length, args[0] === "ärg😀");
