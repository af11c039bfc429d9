// Fuzzes the names made from an attachment's name as the mail gives it: the dump name and the
// temporary file's extension are never empty and never lead out of their directory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "docscan/CVH_NS_FileNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    std::string name(reinterpret_cast<const char*>(data), size);
    CVH_UT_String input(name.c_str());
    CVH_UT_String dump = MakeDumpFileName(input);
    CVH_UT_String extension = CleanTempExtension(input);
    std::u16string ext(extension.GetWide(), extension.GetLength());
    if (ext.empty() || ext.find_first_of(u"./\\:") != std::u16string::npos)
        abort();
    for (char16_t ch : ext)
        if (ch < 0x20 || ch == 0x7F)
            abort();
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
