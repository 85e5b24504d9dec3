// Runs the product's post-install program as a child: a clean environment of its own,
// components fed through its input, its report read back line by line.
var P = CIaOsProcess, target = args[0];
var env = P.newProcessEnvironment({current: false});
P.setEnvironmentVariable({index: env, name: "PATH", value: "/usr/bin:/bin"});
P.setEnvironmentVariable({index: env, name: "APP_HOME", value: target + "/app"});
P.setWorkingDirectory({index: env, directory: target + "/app"});

var child = P.createChildApplication();
P.setExecutable({index: child, executable: target + "/app/bin/postinstall"});
P.setEnvironment({index: child, peIndex: env});
var input = P.createTaskIO(), output = P.createTaskIO();
P.setInputStream({index: child, taskIOindex: input});
P.setOutputStream({index: child, taskIOindex: output});
P.start({index: child, wait: false});
["core", "web console", "agent"].forEach(function (c) { P.TaskIO_putLine({index: input, line: c}); });
P.TaskIO_close({index: input});
for (;;) {
    var line = P.TaskIO_getLine({index: output});
    if (P.TaskIO_fail({index: output}) === "true") break;
    print("  postinstall: " + line);
}
print("postinstall ended with " + P.getReturnCode({index: child, wait: true}) + " (" + P.getStatus({index: child}) + ")");
var files = eval(P.getResourceLimit({resource: "nofile"}));
print("the installer may open " + files.rlim_cur + " files (at most " + files.rlim_max + ")");
