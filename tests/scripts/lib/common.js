// Loaded by load.js: defines globals, loads a neighbour by a name relative to this folder.
var commonLoaded = true;
function greet(who) { return "hello " + who; }
load("nested/inner.js");
