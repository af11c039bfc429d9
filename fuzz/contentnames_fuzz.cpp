// Fuzzes the content scan's readers of sender text: the uuencode header line of a MIME body with its
// encoded-word file name, and the file and internal names of a hotspot record.
#include <cstddef>
#include <cstdint>
#include <string>
#include "docscan/CVH_NS_ContentNames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    std::string name;
    VHParseUuencodeName(text, static_cast<DWORD>(size), &name);
    VHDecodeHeaderText(text, static_cast<DWORD>(size));
    std::string record, internal;
    VHHotspotFileName(text, static_cast<DWORD>(size), &record, &internal);
    return 0;
}
