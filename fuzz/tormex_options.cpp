// The archive tool's command line: the input's NUL-separated words after the program name.
#include "fuzz/fuzz_support.h"
#include "tools/tormex/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"tormex"};
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // Words are cut at NUL, at most 63 after the program name. A trailing NUL adds no empty word,
    // but two NULs in a row do: "a\0\0b" gives "a", "", "b".
    while (!in.empty() && words.size() < 64) {
        const std::size_t cut = in.find('\0');
        words.emplace_back(in.substr(0, cut));
        in.remove_prefix(cut == std::string_view::npos ? in.size() : cut + 1);
    }
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    try {
        const tormex::Options o = tormex::parseOptions(int(words.size()), argv.data());
        // Any options returned without a UsageError must ask for help or the version, or be an
        // extraction with at least one archive and a target.
        fuzz::require(o.help || o.version || (o.extract && !o.archives.empty() && !o.target.empty()));
    } catch (const tormex::UsageError&) {
    }
    return 0;
}
