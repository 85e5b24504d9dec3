// Command-line grammar. getopt_long in "return non-options in order" mode, so the
// command line means the same whatever POSIXLY_CORRECT says and options may follow members.
#include "tools/tormex/options.h"

#include <getopt.h>

#include <string_view>

namespace tormex {

const char* const kUsage =
    "usage: tormex -x[v][g]f ARCHIVE[,ARCHIVE...][,] -R TARGET [MEMBER[,MEMBER...] ...] [OPTION ...]\n"
    "\n"
    "Extracts tar (plain, gzip, bzip2, xz, zstd), zip, cpio and 7z archives into TARGET,\n"
    "refusing every entry that would land outside it.\n"
    "\n"
    "  -x, --extract           extract (the only operation)\n"
    "  -v, --verbose           print \"x PATH\" on stdout for each extracted non-directory\n"
    "  -g                      accepted for compatibility; compression is recognised from the data\n"
    "  -f, --file LIST         archives, separated by \",\"; a trailing \",\" is allowed\n"
    "  -R, --target DIR        directory to extract into, created when missing (default .)\n"
    "  MEMBER                  extract only these paths or shell patterns (\",\"-separated);\n"
    "                          a directory stands for everything below it\n"
    "  -m, --touch             do not restore modification times\n"
    "      --same-owner        restore the archive's owners and groups (needs root)\n"
    "      --help, --version\n"
    "\n"
    "exit codes: 0 extracted, 1 internal error, 2 usage, 3 archive unreadable,\n"
    "            4 entry refused, 5 write failed, 6 member not found\n";

namespace {

// Splits on commas and drops empty items, so a trailing comma is allowed. Example: "a,,b," gives
// "a" and "b".
void appendList(std::vector<std::string>& to, std::string_view list) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        if (!item.empty()) to.emplace_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// The option getopt stopped at, as the user wrote it.
std::string offending(char** argv) {
    // argv[optind-1] is the argument getopt just took. For "--file=x" this keeps only "--file".
    std::string_view arg = argv[optind - 1];
    if (arg.starts_with("--")) return std::string(arg.substr(0, arg.find('=')));
    // A short option may sit inside a cluster such as "-xq", so it is rebuilt from optopt as "-q"
    // rather than taken from argv.
    return std::string("-") + char(optopt);
}

// Values start above 255 so they can never equal a short option character.
enum LongOnly { kSameOwner = 256, kHelp, kVersion };

// getopt_long needs the all-zero entry to know where the table ends.
const option kLongOptions[] = {
    {"extract", no_argument, nullptr, 'x'},
    {"verbose", no_argument, nullptr, 'v'},
    {"file", required_argument, nullptr, 'f'},
    {"target", required_argument, nullptr, 'R'},
    {"touch", no_argument, nullptr, 'm'},
    {"same-owner", no_argument, nullptr, kSameOwner},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

Options parseOptions(int argc, char** argv) {
    Options o;
    bool targetGiven = false;
    // Stops getopt from printing its own messages; errors come back as '?' or ':' and are thrown
    // as UsageError instead.
    opterr = 0;
    optind = 0;  // full reset of glibc's scanner
    int c;
    // "-": non-options come back as 1, in order; ":": a missing argument is ':'.
    while ((c = getopt_long(argc, argv, "-:xvgf:R:m", kLongOptions, nullptr)) != -1) {
        switch (c) {
            // With "-" in optstring each non-option comes back here, in order, so members can sit
            // anywhere among the options.
            case 1: appendList(o.members, optarg); break;
            case 'x': o.extract = true; break;
            case 'v': o.verbose = true; break;
            // -g takes no action; compression is found from the data.
            case 'g': break;
            case 'f': appendList(o.archives, optarg); break;
            case 'R':
                // A second -R is an error, not a silent override of the first.
                if (targetGiven) throw UsageError("-R given twice");
                // An empty target is rejected here, before the default "." is replaced.
                if (*optarg == '\0') throw UsageError("-R needs a directory");
                o.target = optarg;
                targetGiven = true;
                break;
            case 'm': o.touch = true; break;
            case kSameOwner: o.sameOwner = true; break;
            // --help and --version return at once, so options after them are not checked and a
            // missing -x or -f is not reported.
            case kHelp: o.help = true; return o;
            case kVersion: o.version = true; return o;
            // The leading ':' in optstring makes a missing argument return ':' instead of '?', so
            // it gets its own message.
            case ':': throw UsageError("option " + offending(argv) + " needs an argument");
            default: throw UsageError("unknown option " + offending(argv));
        }
    }
    // After "--" getopt stops, and every argument from optind on counts as members.
    for (int i = optind; i < argc; ++i) appendList(o.members, argv[i]);  // after "--"
    // These checks come after the scan, so their order decides which message is shown when both -x
    // and -f are missing.
    if (!o.extract) throw UsageError("no operation: -x is required");
    if (o.archives.empty()) throw UsageError("no archive given (-f ARCHIVE)");
    return o;
}

}  // namespace tormex
