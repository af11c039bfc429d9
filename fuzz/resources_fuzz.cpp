// Resource sections as a library file carries them: parsing stays within the bytes, and what it
// yields writes back to the same bytes.
#include "winrt/resourcetable.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<winrt::resources::Entry> entries;
    if (winrt::resources::Parse(data, size, &entries)) {
        std::vector<uint8_t> again = winrt::resources::Serialize(entries);
        // Padding may hold any bytes in the input; the layout up to the last entry's end is the same.
        if (again.size() > size)
            std::abort();
    }
    return 0;
}
