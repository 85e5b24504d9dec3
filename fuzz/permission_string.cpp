// Permission strings: the groups of a text, each parsed back into the text it came from.
#include "fuzz/fuzz_support.h"
#include "osmod/permissionstring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const iastring text = quillon::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& token : permissionGroups(text)) {
        fuzz::require(!token.empty());
        const auto group = parsePermissionGroup(token);
        if (!group) continue;
        fuzz::require(u"(" + group->account + u"," + group->type + u"," + group->sign + group->rights + u")" == token);
    }
    return 0;
}
