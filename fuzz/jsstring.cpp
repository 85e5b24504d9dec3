// to_jsstring read back by the script engine: any code units (the input as UTF-16LE) must
// come back from the literal unchanged.
#include <duktape.h>

#include "fuzz/fuzz_support.h"
#include "host/strings.h"
#include "tools/quillon/script_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static duk_context* ctx = duk_create_heap_default();
    iastring text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += char16_t(data[i] | (data[i + 1] << 8));
    const std::string literal = quillon::script::toCesu8(to_jsstring(text));
    const bool ok = duk_peval_lstring(ctx, literal.data(), literal.size()) == 0;
    fuzz::require(ok && duk_is_string(ctx, -1));
    std::size_t len = 0;
    const char* back = duk_get_lstring(ctx, -1, &len);
    fuzz::require(quillon::script::fromCesu8(std::string_view(back, len)) == text);
    duk_pop(ctx);
    return 0;
}
