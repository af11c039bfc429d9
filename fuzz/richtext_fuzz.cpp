// Fuzzes the walk and the text rendering of stored rich text: every record reported lies inside the
// value, and what the walk refuses the rendering refuses too (it also refuses short text records).
#include "notesrt/compound.h"
#include "notesrt/osmem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Bounds {
    const char* begin;
    const char* end;
};

STATUS Check(char* record, WORD /*type*/, DWORD length, void* context) {
    auto* bounds = static_cast<Bounds*>(context);
    if (record < bounds->begin || length > static_cast<size_t>(bounds->end - record)) {
        std::abort();
    }
    return NOERROR;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x20000) {
        return 0;
    }
    // The value is the item type word followed by the input.
    DWORD length = static_cast<DWORD>(size + 2);
    MEMHANDLE block = NULLHANDLE;
    if (OSMemAlloc(0, length, &block) != NOERROR) {
        return 0;
    }
    char* p = OSLock(char, block);
    p[0] = static_cast<char>(TYPE_COMPOSITE);
    p[1] = 0;
    if (size > 0) {
        std::memcpy(p + 2, data, size);
    }
    Bounds bounds{p + 2, p + length};
    BLOCKID value{block, 0};
    STATUS walked = EnumCompositeBuffer(value, length, Check, &bounds);
    DHANDLE text = NULLHANDLE;
    DWORD textLength = 0;
    STATUS converted = ConvertItemToText(value, length, "\r\n", 80, &text, &textLength, TRUE);
    if (walked != NOERROR && converted == NOERROR) {
        std::abort();
    }
    if (converted == NOERROR) {
        OSMemFree(text);
    }
    OSUnlock(block);
    OSMemFree(block);
    return 0;
}
