// Fuzzes the engine stand-in's HTML decoding: any bytes resolve, the resolved text never grows (no
// reference is shorter than the character it stands for), and no decoded view is more than half
// again as large as the bytes (UTF-16 to UTF-8 at worst).
#include <cstdint>
#include <cstdlib>
#include <string>
#include "htmltext.h"
#include "htmlviews.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    if (txscan::ResolveCharacterReferences(data, size, &text) && text.size() > size)
        std::abort();
    for (const std::string& view : txscan::HtmlViews(data, size))
        if (view.size() > size + size / 2 + 4)
            std::abort();
    return 0;
}
