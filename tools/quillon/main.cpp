// quillon: the installer host program. Loads the module, calls its methods, runs scripts.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/moobjects.h"
#include "host/registry.h"
#include "tools/quillon/commands.h"
#include "tools/quillon/modulehost.h"

namespace fs = std::filesystem;
using namespace quillon;

namespace {

// Printed in full for --help and after every usage error.
const char* kUsage =
    "usage: quillon [OPTIONS] COMMAND ...\n"
    "\n"
    "commands:\n"
    "  call CLASS METHOD [KEY=VALUE ...]   call one script method, print its result\n"
    "  check CLASS [FIELD=VALUE ...]       a class's field check (first FIELD is the field)\n"
    "  methods CLASS                       the class's method names, dispatch order\n"
    "  classes                             registered classes, registration order\n"
    "  script FILE.js [ARG ...]            run an installation script\n"
    "  complete-pending                    after a restart: put the staged replacements in place\n"
    "\n"
    "options:\n"
    "  --kdb FILE        SQLite key database (default ./keydb.sqlite, created when missing)\n"
    "  --log FILE        text log (default ./quillon.log)\n"
    "  --log-json FILE   the same log as JSON lines\n"
    "  --trace           also write trace lines\n"
    "  --root DIR        system root for etc/passwd, etc/hosts ... (default /)\n"
    "  -D NAME=VALUE     a host property (repeatable)\n"
    "  --module FILE     the module (default ../lib/kestrum.so beside the program)\n"
    "  --quiet           no status display\n"
    "  --preview         say what the table steps would change, change nothing\n"
    "  --diff            with --preview: show a unified diff of every file a step would write\n"
    "  --where-steps N   stop a table selection by condition after N steps of the database\n"
    "                    engine (default 1000000000, 0: no limit; property QUILLON_WHERE_STEPS)\n"
    "  --help, --version\n";

// Returns 2, the same usage status that runCommand returns.
int usage(const std::string& msg) {
    std::fprintf(stderr, "quillon: %s\n%s", msg.c_str(), kUsage);
    return 2;
}

// Output that could not be written makes the run a failure, never a silent success.
int finish(int rc) {
    // errno is saved right after fflush, before another call can change it. When fflush succeeded
    // but the stream's error flag was already set, or errno is 0, EIO is reported instead. A
    // pending log write error also forces status 1, even after a successful command.
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno;
    if (!flushed || std::ferror(stdout)) {
        std::fprintf(stderr, "quillon: stdout: %s\n", std::strerror(!flushed && err ? err : EIO));
        rc = 1;
    }
    const std::string log = CMoObjects::logWriteError();
    if (!log.empty()) {
        std::fprintf(stderr, "quillon: %s\n", log.c_str());
        rc = 1;
    }
    return rc;
}

// Finds the program's directory through the /proc/self/exe link. If reading the link fails, it
// returns ".", so the default module path is taken relative to the current directory.
std::string exeDir() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : p.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
    CHostConfig config;
    config.logPath = "quillon.log";
    config.exeDir = exeDir();
    std::string modulePath;
    bool rootGiven = false;
    std::vector<std::string> rest;

    // Options are recognised only before the first non-option word. Once the command is seen,
    // every later word, including ones that start with '-', goes to the command unchanged.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argv element as the option's value and advances i; returns null when
        // the option is the last word.
        auto value = [&](const char* opt) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)opt;
            return argv[++i];
        };
        if (!rest.empty()) {
            rest.push_back(a);
            continue;
        }
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::puts("quillon 642 (kestrum module host)");
            return 0;
        } else if (a == "--trace") {
            config.trace = true;
        } else if (a == "--quiet") {
            config.quiet = true;
        } else if (a == "--preview") {
            config.preview = true;
        } else if (a == "--diff") {
            config.diff = true;
        } else if (a == "--kdb" || a == "--log" || a == "--log-json" || a == "--root" || a == "--module" || a == "-D" ||
                   a == "--where-steps") {
            const char* v = value(a.c_str());
            if (!v) return usage("option " + a + " needs a value");
            if (a == "--kdb") config.kdbPath = v;
            else if (a == "--log") config.logPath = v;
            else if (a == "--log-json") config.jsonLogPath = v;
            else if (a == "--root") config.root = v, rootGiven = true;
            else if (a == "--module") modulePath = v;
            else if (a == "--where-steps") {
                const std::string n = v;
                // Accepts only 1 to 19 decimal digits, so the largest value is
                // 9999999999999999999; "", "-5" and "1e6" are rejected. The value is stored as the
                // property QUILLON_WHERE_STEPS, so this option and a -D of that name overwrite
                // each other, and the later one wins.
                if (n.empty() || n.size() > 19 || n.find_first_not_of("0123456789") != std::string::npos)
                    return usage("--where-steps needs a whole number");
                config.properties["QUILLON_WHERE_STEPS"] = n;
            } else {
                std::string d = v;
                auto eq = d.find('=');
                // eq == 0 rejects an empty NAME such as "=x". An empty VALUE, as in "NAME=", is
                // allowed.
                if (eq == std::string::npos || eq == 0) return usage("-D needs NAME=VALUE");
                config.properties[d.substr(0, eq)] = d.substr(eq + 1);
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    if (rest.empty()) return usage("no command given");
    // For example, a program in /opt/q/bin gives /opt/q/lib/kestrum.so once ".." is normalised.
    // The messages directory always sits beside the module, even when --module points elsewhere.
    if (modulePath.empty()) modulePath = (fs::path(config.exeDir) / ".." / "lib" / "kestrum.so").lexically_normal().string();
    config.messagesDir = (fs::path(modulePath).parent_path() / "messages").string();
    // The root may be named by --root or as the property QUILLON_ROOT: not two of them.
    if (auto p = config.properties.find("QUILLON_ROOT"); p != config.properties.end()) {
        // Giving both with the same text is accepted. An empty QUILLON_ROOT means "/".
        if (rootGiven && p->second != config.root) return usage("--root and -D QUILLON_ROOT name two system roots");
        config.root = p->second.empty() ? "/" : p->second;
    }
    // Only a root other than "/" is checked for being a directory.
    if (config.root != "/") {
        std::error_code ec;
        if (!fs::is_directory(config.root, ec)) return usage("system root " + config.root + " is not a directory");
    }

    const std::string command = rest[0];
    const std::vector<std::string> args(rest.begin() + 1, rest.end());
    // Command names are checked before configure and module load, so a misspelt command never
    // loads the module.
    if (command != "call" && command != "check" && command != "methods" && command != "classes" && command != "script" &&
        command != "complete-pending")
        return usage("unknown command " + command);
    if (command == "complete-pending" && !args.empty()) return usage("complete-pending takes no arguments");
    // A preview changes nothing; the list of what this command would do ends every run.
    if (command == "complete-pending" && config.preview) return usage("complete-pending has no preview");

    try {
        // Configuration comes before both complete-pending and the module load. Any std::exception
        // it throws ends the run with status 1.
        CMoObjects::configure(config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon: %s\n", e.what());
        return 1;
    }
    if (command == "complete-pending") {
        // Runs at boot too: it needs neither the module nor a key database.
        int rc = completePendingReplacements();
        reportPendingActions();
        CMoObjects::shutdown();
        return finish(rc);
    }
    CModuleHost host;
    std::string error;
    if (!host.load(modulePath, error)) {
        std::fprintf(stderr, "quillon: cannot load module: %s\n", error.c_str());
        return 1;
    }
    // This rejects --diff without --preview after the module has loaded but before any command
    // runs.
    if (config.diff && !config.preview) return usage("--diff needs --preview");
    int rc = runCommand(command, args);
    // finishRun runs only for call and script outside preview. In preview, reportPreview runs
    // instead and its result becomes the exit status.
    if (!config.preview && (command == "call" || command == "script")) CMoObjects::finishRun();
    if (config.preview && (command == "call" || command == "script")) rc = reportPreview(rc);
    // Every command that reaches this point reports pending actions, then the module is unloaded
    // before finish checks the output streams.
    reportPendingActions();
    host.unload();
    return finish(rc);
}
