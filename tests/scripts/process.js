// CIaOsProcess from a script: a child program with its own environment, piped both ways;
// record and list results read with eval.
var P = CIaOsProcess;

var env = P.newProcessEnvironment({current: false});
print(P.getUserId({index: env}), P.getWorkingDirectory({index: env}) === "");
P.setEnvironmentVariable({index: env, name: "PATH", value: "/usr/bin:/bin"});
P.setEnvironmentVariable({index: env, name: "GREETING", value: "say \"hi\" \\ $HOME"});
P.setWorkingDirectory({index: env, directory: "/"});

var child = P.createChildApplication();
print(P.setExecutable({index: child, executable: "sh"}));
P.setArguments({index: child, arguments1: "-c", arguments2: 'echo "$GREETING"; pwd; while read l; do echo "got $l"; done; exit 4'});
var input = P.createTaskIO(), output = P.createTaskIO();
P.setInputStream({index: child, taskIOindex: input});
P.setOutputStream({index: child, taskIOindex: output});
P.setEnvironment({index: child, peIndex: env});
print(P.getStatus({index: child}), P.start({index: child, wait: false}), P.getStatus({index: child}));
P.TaskIO_putLine({index: input, line: "one"});
P.TaskIO_putLine({index: input, line: "zwei \u00fc"});
P.TaskIO_close({index: input});
for (;;) {
    var line = P.TaskIO_getLine({index: output});
    if (P.TaskIO_fail({index: output}) === "true") break;
    print("child says: " + line);
}
print(P.getReturnCode({index: child, wait: true}), P.getStatus({index: child}), P.cancel({index: child}));

// A child without an output stream: what it writes never reaches this script's stdout.
var quiet = P.createChildApplication();
P.setExecutable({index: quiet, executable: "/bin/echo"});
P.setArguments({index: quiet, arguments: "written to stderr"});
print(P.start({index: quiet, wait: true}), P.getReturnCode({index: quiet}));

// The variables of an environment, walked with an iterator.
var it = P.newEnvIter({index: env}), names = [];
while (P.envIterIsDone({index: it}) === "false") {
    names.push(P.envIterGetName({index: it}));
    P.envIterNext({index: it});
}
print(names.join(","));

// Resource limits: a record of numbers and a list of names.
var limit = eval(P.getResourceLimit({resource: "NOFILE"}));
print(typeof limit.rlim_cur, limit.rlim_cur <= limit.rlim_max);
print(P.setResourceLimit({resource: "nofile", rlim_cur: limit.rlim_cur - 1, rlim_max: limit.rlim_max}),
      eval(P.getResourceLimit({resource: "nofile"})).rlim_cur === limit.rlim_cur - 1);
print(eval(P.getAvailableResources()).join(" "));

// Bad input is an error the script can catch.
function attempt(f) {
    try {
        f();
        print("no error");
    } catch (e) {
        print(e.name + ": " + e.message);
    }
}
attempt(function () { P.getStatus({index: 42}); });
attempt(function () { P.getResourceLimit({resource: "files"}); });
var missing = P.createChildApplication();
P.setExecutable({index: missing, executable: "/nonexistent/postinstall"});
attempt(function () { P.start({index: missing}); });
print(P.getStatus({index: missing}));
