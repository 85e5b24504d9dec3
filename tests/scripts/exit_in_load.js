// exit() inside a loaded script ends the whole run.
load("lib/exit_seven.js");
print("not reached");
