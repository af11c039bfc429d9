// BSTR: a 4-byte byte length, the UTF-16 characters, two zero bytes.
#include "winrt/oleauto.h"

#include <cstdlib>
#include <cstring>

namespace {

// Allocates, measures and frees length-prefixed strings. The allocators end in Allocate, which
// returns a pointer just past the prefix; the length and free functions step back by the same
// amount, so they accept only null or pointers made here.
constexpr size_t kPrefix = 4;

BSTR Allocate(const void* data, size_t bytes) {
    // Keeps the length within the 32-bit prefix and the sum below from wrapping where size_t has
    // 32 bits.
    if (bytes > 0xFFFFFFF0u)
        return nullptr;
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + 2));
    if (!block)
        return nullptr;
    uint32_t length = static_cast<uint32_t>(bytes);
    std::memcpy(block, &length, kPrefix);
    if (data)
        std::memcpy(block + kPrefix, data, bytes);
    else
        std::memset(block + kPrefix, 0, bytes);
    block[kPrefix + bytes] = 0;
    block[kPrefix + bytes + 1] = 0;
    return reinterpret_cast<BSTR>(block + kPrefix);
}

} // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    size_t length = 0;
    while (text[length])
        ++length;
    return Allocate(text, length * sizeof(OLECHAR));
}

// Zeros inside the text are kept, unlike in SysAllocString, which stops at the first. Null text
// gives a zero-filled string of that length.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    return Allocate(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* text, UINT length) {
    return Allocate(text, length);
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(reinterpret_cast<char*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
    if (!text)
        return 0;
    uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<char*>(text) - kPrefix, kPrefix);
    return length;
}

UINT SysStringLen(BSTR text) {
    // Rounds down: 5 bytes count as 2 characters.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}
