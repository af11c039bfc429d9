// Fuzzes the reader of a shared object's dynamic names (its soname and the libraries it needs), which
// the loader reads before it loads a library with the altered search path: reads stay within the
// image and every name comes out whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include "platform/win/src/loader_needed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    winrt::loader::DynamicNames names;
    if (!winrt::loader::ReadDynamicNames(winrt::version::MemorySource(data, size), &names))
        return 0;
    size_t total = names.soname.size();
    for (const std::string& name : names.needed)
        total += name.size();
    if (total > size)
        std::abort();
    return 0;
}
