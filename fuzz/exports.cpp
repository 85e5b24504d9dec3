// The exports file under a system root, listed with every entry's fields.
#include "fuzz/fuzz_support.h"
#include "host/exceptions.h"
#include "syslib/fsinternal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& root = fuzz::scratch();
    root.write("etc/exports", std::string_view(reinterpret_cast<const char*>(data), size));
    auto ctx = std::make_shared<syslib::fs::Context>();
    ctx->root = root.path().string();
    try {
        for (auto it = syslib::fs::allExports(ctx); !it->isDone(); it->next()) {
            CIaRef<ISyFSExport> e = it->get();
            e->getShareName();
            e->getFSName();
            e->getShareDescription();
            e->getExportOptions();
            e->isShared();
        }
    } catch (const ESyException&) {
        // a file the service refuses, with its reason
    }
    return 0;
}
