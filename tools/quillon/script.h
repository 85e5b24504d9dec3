// Installation scripts: JavaScript (ECMAScript 5.1, Duktape) over the registered classes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quillon {

// Runs the script `file` with `args` as its global `args`. print() writes to `out`; an
// uncaught error is reported with its stack on `err`. Returns 0 when the script ends, the
// code given to exit(), or 1 for an uncaught error or a file that cannot be read.
int runScriptFile(const std::string& file, const std::vector<std::string>& args, std::FILE* out = stdout,
                  std::FILE* err = stderr);

}  // namespace quillon
