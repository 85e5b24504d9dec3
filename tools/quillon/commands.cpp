/*
 * Runs the host's commands against classes registered by the loaded module. The "classes" and
 * "script" commands are handled before any class lookup. Every other command first turns args[0]
 * into a module object through CModuleHost::object: a throw gives status 1, and a null result
 * gives usage status 2. "check" and "call" parse their KEY=VALUE words into an args_t map and open
 * the key database before the module is called, so a database failure ends the run before any
 * module code runs.
 */
#include "tools/quillon/commands.h"

#include <cstdio>

#include "host/exceptions.h"
#include "host/moobjects.h"
#include "host/registry.h"
#include "tools/quillon/modulehost.h"

namespace quillon {
namespace {

// Prints msg and returns 2, the usage-error status that runCommand uses.
int usageError(const std::string& msg) {
    std::fprintf(stderr, "quillon: %s\n", msg.c_str());
    return 2;
}

// Calling getKeyDBClient creates the database client. An EKdException from it is printed and
// becomes false, which callers turn into status 1; any other exception type passes on unchanged.
bool openKeyDatabase() {
    try {
        CMoObjects::getKeyDBClient();
        return true;
    } catch (const EKdException& e) {
        std::fprintf(stderr, "quillon: %s\n", e.what());
        return false;
    }
}

}  // namespace

int runCommand(const std::string& command, const std::vector<std::string>& args) {
    if (command == "classes") {
        if (!args.empty()) return usageError("classes takes no arguments");
        for (auto* f : CClassRegistry::instance().all()) std::printf("%s\n", toUtf8(f->name()).c_str());
        return 0;
    }
    if (command == "script") return runScript(args);
    // From here on, methods, check, call and any other name all need a class name first.
    if (args.empty()) return usageError(command + " needs a class name");
    const iastring cls = fromUtf8(args[0]);
    IModBase* obj = nullptr;
    try {
        obj = CModuleHost::object(cls);
    } catch (...) {
        std::fprintf(stderr, "quillon: %s: %s\n", reportedName(args[0]).c_str(), describeCurrentException().c_str());
        return 1;
    }
    // Reached only when the lookup returns null without throwing.
    if (!obj) return usageError("unknown class " + args[0]);

    if (command == "methods") {
        if (args.size() != 1) return usageError("methods takes one class name");
        for (const char* m : obj->memberFunctionNames()) std::printf("%s\n", m);
        return 0;
    }
    if (command == "check") {
        // The first FIELD=VALUE is the field; all of them are its screen row.
        iastring value;
        args_t row;
        // For example, "check C A=1 B" makes value "1" and row {A:"1", B:""}. A word without '='
        // keeps its whole text as the key and gets an empty value, and a repeated key keeps its
        // last value.
        for (std::size_t i = 1; i < args.size(); ++i) {
            auto eq = args[i].find('=');
            iastring k = fromUtf8(args[i].substr(0, eq));
            iastring v = eq == std::string::npos ? iastring() : fromUtf8(args[i].substr(eq + 1));
            if (i == 1) value = v;
            row[k] = v;
        }
        if (!openKeyDatabase()) return 1;
        iastring error;
        try {
            error = checkFieldValue(*obj, value, row);
        } catch (...) {
            std::fprintf(stderr, "quillon: %s.checkField: %s\n", reportedName(args[0]).c_str(), describeCurrentException().c_str());
            return 1;
        }
        // Non-empty text from the check is the rejection message; it goes to stdout with status 1.
        if (!error.empty()) {
            std::printf("%s\n", toUtf8(error).c_str());
            return 1;
        }
        std::printf("accepted\n");
        return 0;
    }
    // call
    if (args.size() < 2) return usageError("call needs a class and a method name");
    args_t map;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto& kv = args[i];
        auto eq = kv.find('=');
        // Unlike check, call rejects a word without '='. The value is everything after the first
        // '=', so "A=b=c" maps A to "b=c".
        if (eq == std::string::npos) return usageError("argument " + kv + " is not KEY=VALUE");
        map[fromUtf8(kv.substr(0, eq))] = fromUtf8(kv.substr(eq + 1));
    }
    if (!openKeyDatabase()) return 1;
    try {
        iastring result = obj->callMemberFunction(fromUtf8(args[1]), map);
        std::printf("%s\n", toUtf8(result).c_str());
        return 0;
    } catch (...) {
        std::fprintf(stderr, "quillon: %s.%s: %s\n", reportedName(args[0]).c_str(), reportedName(args[1]).c_str(),
                     describeCurrentException().c_str());
        return 1;
    }
}

}  // namespace quillon
