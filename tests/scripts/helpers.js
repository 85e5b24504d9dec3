// The helpers: print, args, property, log.
print("several", 1, true, null, undefined, [1, 2], {});
print();
print("args:", args.length);
for (var i = 0; i < args.length; i++) print(i, "[" + args[i] + "]");
print("property:", property("INSTALL_MODE"), "[" + property("NOT_SET") + "]");
print("root is a property too:", property("QUILLON_ROOT") !== "");
log("script log line \u00e4");
print(typeof print, typeof log, typeof property, typeof exit, typeof load);
