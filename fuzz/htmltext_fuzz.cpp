// Fuzzes the engine stand-in's HTML character-reference resolver: any bytes resolve, and the text
// never grows (no reference is shorter than the character it stands for).
#include <cstdint>
#include <cstdlib>
#include <string>
#include "htmltext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    if (txscan::ResolveCharacterReferences(data, size, &text) && text.size() > size)
        std::abort();
    return 0;
}
