// The version record that the build writes into a program or library, in its ".talvex_version"
// section: a packed little-endian header followed by `stringCount` entries, each a 16-bit name
// length, a 16-bit value length and the UTF-8 bytes of name and value (no terminators).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "winrt/wintypes.h"

#define TALVEX_VERSION_SECTION ".talvex_version"
#define TALVEX_VERSION_MAGIC "TVXVERS"
#define TALVEX_VERSION_FORMAT 1

#pragma pack(push, 1)
struct TalvexVersionRecordHeader {
    char magic[8];           // TALVEX_VERSION_MAGIC with its terminator
    uint16_t format;         // TALVEX_VERSION_FORMAT
    uint16_t headerSize;     // this header's size: later formats may add fields before the strings
    uint32_t totalSize;      // header and strings
    uint16_t fileVersion[4]; // major, minor, patch, build
    uint16_t productVersion[4];
    uint16_t language; // 0x0409
    uint16_t codePage; // 0x04B0
    uint32_t fileType; // VFT_APP or VFT_DLL
    uint32_t fileFlags;
    uint16_t stringCount;
    uint16_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(TalvexVersionRecordHeader) == 48);

// The version block of an ELF image held in memory, as GetFileVersionInfo hands it out; the
// image is outside input and is only read within its bounds.  Returns ERROR_SUCCESS,
// ERROR_BAD_FORMAT or ERROR_RESOURCE_TYPE_NOT_FOUND.
DWORD WinRtVersionBlockFromImage(const void* image, size_t size, std::vector<uint8_t>* block);
