// The command line of tormex, as the archive class builds it:
//   -xvgf ARCHIVE[,ARCHIVE...][,] -R TARGET [MEMBER[,MEMBER...]] [OPTION ...]
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tormex {

struct Options {
    bool help = false;
    bool version = false;
    bool extract = false;
    bool verbose = false;
    bool sameOwner = false;  // restore the archive's owners (takes root)
    bool touch = false;      // leave modification times at "now"
    std::vector<std::string> archives;
    std::string target = ".";
    std::vector<std::string> members;  // empty: everything
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws UsageError for a command line that cannot be run.
Options parseOptions(int argc, char** argv);

extern const char* const kUsage;

}  // namespace tormex
