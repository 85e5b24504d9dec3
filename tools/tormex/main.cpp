// tormex: the archive tool the archive class runs. Extracts archives securely into a
// target directory and lists each extracted file as "x PATH" on stdout.
#include <archive.h>
#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/tormex/extract.h"
#include "tools/tormex/options.h"

using namespace tormex;

namespace {

// Names in zip and 7z are stored as UTF-8 and converted to the locale's charset; under
// the C locale (a clean environment) every non-ASCII name would fail to convert.
void useLocaleNames() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "ANSI_X3.4-1968") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options = parseOptions(argc, argv);
        if (options.help) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (options.version) {
            std::printf("tormex %s (%s)\n", TORMEX_VERSION, archive_version_details());
            return 0;
        }
        useLocaleNames();
        return int(extract(options));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tormex: %s\nTry 'tormex --help'.\n", e.what());
        return int(Exit::usage);
    } catch (const std::bad_alloc&) {
        std::fputs("tormex: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tormex: %s\n", e.what());
    }
    return int(Exit::internal);
}
