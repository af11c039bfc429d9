// Fuzzes the name under which a memory object is dumped, built from an attachment's name as the mail
// gives it: the result is never empty and never leaves the dump directory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "CVH_NS_ScanSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    std::string name(reinterpret_cast<const char*>(data), size);
    CVH_UT_String dump = MakeDumpFileName(CVH_UT_String(name.c_str()));
    std::u16string text(dump.GetWide(), dump.GetLength());
    if (text.empty())
        abort();
    if (text.find(u"..") != std::u16string::npos || text.find_first_of(u"/\\:") != std::u16string::npos)
        abort();
    bool onlyDots = true;
    for (char16_t ch : text) {
        if (ch < 0x20 || ch == 0x7F)
            abort();
        onlyDots = onlyDots && ch == u'.';
    }
    if (onlyDots)
        abort();
    return 0;
}
