// Message tables as a library file carries them: parsing stays within the bytes, and every message
// it yields lies inside them.
#include "winrt/messagetable.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::map<DWORD, std::string> messages;
    if (WinRtParseMessageTable(data, size, &messages)) {
        size_t total = 0;
        for (const auto& [id, text] : messages)
            total += text.size();
        if (total > size)
            std::abort();
    }
    return 0;
}
