// Fuzzes the reader of the version record in an ELF image and the queries of the block it builds.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "winrt/version.h"
#include "winrt/versionrecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> block;
    if (WinRtVersionBlockFromImage(data, size, &block) != ERROR_SUCCESS)
        return 0;
    static const char16_t* const kQueries[] = {
        u"\\",
        u"\\VarFileInfo\\Translation",
        u"\\StringFileInfo\\040904b0\\ProductVersion",
        u"\\StringFileInfo\\040904b0\\FileVersion",
        u"\\StringFileInfo\\040904b0\\NoSuchName",
    };
    for (const char16_t* query : kQueries) {
        LPVOID value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.data(), query, &value, &length) && length > 0) {
            // Touch the whole answer, so a length beyond the block shows.
            volatile uint8_t sink = static_cast<const uint8_t*>(value)[length - 1];
            (void)sink;
        }
        VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductName", &value, &length);
    }
    return 0;
}
