// The `script` command: checks its arguments, opens the key database, runs the script.
#include "tools/quillon/script.h"

#include <cstdio>
#include <exception>

#include "host/moobjects.h"
#include "tools/quillon/commands.h"

namespace quillon {

int runScript(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fprintf(stderr, "quillon: script needs a script file: script FILE.js [ARG ...]\n");
        return 2;
    }
    // As for `call`: a key database that cannot be opened stops the run before the script starts.
    try {
        CMoObjects::getKeyDBClient();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillon: %s\n", e.what());
        return 1;
    }
    return runScriptFile(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace quillon
