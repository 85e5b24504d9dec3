#include <cstdio>

#include "tools/quillon/commands.h"

namespace quillon {

int runScript(const std::vector<std::string>&) {
    std::fprintf(stderr, "quillon: script: not available in this build\n");
    return 2;
}

}  // namespace quillon
