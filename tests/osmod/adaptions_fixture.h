// The CIaOsAdaptions tests' fixture: tOS_ADAPTIONS rows and aid tables in the test's key
// database, the files they edit in its temporary directory.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "osmod/iaxxhmodif.h"
#include "osmod/module_fixture.h"

namespace adapt_test {

const iastringlist kColumns{u"Condition",         u"OpMode",           u"OpFrequency",   u"OpAlternative",
                            u"OpPlace",           u"PatternDefinitions", u"PatternDefinitionsSeparator",
                            u"PatternSeparator",  u"PatternCaseInsensitive", u"SplitBegin", u"SplitEnd",
                            u"SplitEscape",       u"SplitCaseInsensitive", u"SourceName", u"SourceType",
                            u"TargetName",        u"TargetType",       u"AidName",       u"AidType",
                            u"IgnoreStrings",     u"SearchStrings"};

// sshd_config-style lines: a key, a blank, the value; every other line kept as it is.
inline const iastring kKeyValue = u"%BOL%:Key: :Value:%EOL%_WITH_:Key:_OR_%BOL%:Line:%EOL%";

class AdaptionsTest : public testing_support::ModuleTest {
protected:
    iastring p(const std::string& rel) { return quillon::fromUtf8(dir / rel); }
    std::string at(const std::string& rel) { return dir / rel; }
    void write(const std::string& rel, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << content;
    }
    std::string read(const std::string& rel) { return testing_support::readFile(dir / rel); }
    void rows(const std::vector<args_t>& r) { table(u"tOS_ADAPTIONS", kColumns, r); }
    // An aid table of lines: Pattern plus the given placeholder columns.
    void aid(const iastring& name, const iastringlist& columns, const std::vector<args_t>& r) { table(name, columns, r); }
    iastring run(const char16_t* method, const iastring& breakOnError = u"") {
        return call(u"CIaOsAdaptions", method, {{u"field(BREAKONERROR)", breakOnError}});
    }
    // Log lines (type "log") containing `part`.
    std::vector<std::string> logsWith(const std::string& part) {
        std::vector<std::string> out;
        for (const auto& l : logLines())
            if (has(l, "\"type\":\"log\"") && has(l, part)) out.push_back(l);
        return out;
    }
};

}  // namespace adapt_test
