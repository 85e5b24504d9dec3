// A status must fit the exit status of a process.
try { exit(256); } catch (e) { print(e.name, e.message); }
try { exit("x"); } catch (e) { print(e.name); }
exit(0);
