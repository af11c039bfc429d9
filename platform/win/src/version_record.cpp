// Parsing the version record of the ".talvex_version" section.
#include <cstring>
#include "version_info.h"
#include "winrt/versionrecord.h"

namespace winrt::version {
namespace {

// Turns the raw bytes of a version record into a VersionInfo. ParseRecord first checks the header
// against the real size of the buffer, then fills the fixed fields, then walks the name and value
// pairs between the header and the record's end. Read16 decodes the pairs' lengths and Pack joins
// 16-bit halves.
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// High 6 and low 1 give 0x00060001, the layout of the MS and LS fields.
DWORD Pack(uint16_t high, uint16_t low) {
    return (static_cast<DWORD>(high) << 16) | low;
}

} // namespace

DWORD ParseRecord(const std::vector<uint8_t>& record, VersionInfo* info) {
    TalvexVersionRecordHeader header;
    if (record.size() < sizeof header)
        return ERROR_BAD_FORMAT;
    std::memcpy(&header, record.data(), sizeof header);
    // After these checks headerSize <= totalSize <= record.size(), so both pointers computed below
    // stay inside the record. A headerSize above the struct's size passes, and the extra bytes are
    // skipped.
    if (std::memcmp(header.magic, TALVEX_VERSION_MAGIC, sizeof header.magic) != 0 ||
        header.format != TALVEX_VERSION_FORMAT || header.headerSize < sizeof header ||
        header.totalSize < header.headerSize || header.totalSize > record.size())
        return ERROR_BAD_FORMAT;

    VS_FIXEDFILEINFO& fixed = info->fixed;
    fixed = VS_FIXEDFILEINFO{};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    fixed.dwFileVersionMS = Pack(header.fileVersion[0], header.fileVersion[1]);
    fixed.dwFileVersionLS = Pack(header.fileVersion[2], header.fileVersion[3]);
    fixed.dwProductVersionMS = Pack(header.productVersion[0], header.productVersion[1]);
    fixed.dwProductVersionLS = Pack(header.productVersion[2], header.productVersion[3]);
    fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    fixed.dwFileFlags = header.fileFlags & VS_FFI_FILEFLAGSMASK;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = header.fileType;
    info->language = header.language;
    info->codePage = header.codePage;

    // A failure from here on leaves info partly filled, so its contents count only on
    // ERROR_SUCCESS.
    info->strings.clear();
    const uint8_t* p = record.data() + header.headerSize;
    const uint8_t* end = record.data() + header.totalSize;
    for (unsigned i = 0; i < header.stringCount; ++i) {
        if (end - p < 4)
            return ERROR_BAD_FORMAT;
        size_t nameSize = Read16(p), valueSize = Read16(p + 2);
        p += 4;
        // Both lengths are at most 65535, so the sum cannot overflow. With 10 bytes left, lengths
        // 4 and 7 are refused; an empty value passes.
        if (nameSize == 0 || static_cast<size_t>(end - p) < nameSize + valueSize)
            return ERROR_BAD_FORMAT;
        info->strings.emplace_back(std::string(reinterpret_cast<const char*>(p), nameSize),
                                   std::string(reinterpret_cast<const char*>(p + nameSize), valueSize));
        p += nameSize + valueSize;
    }
    return ERROR_SUCCESS;
}

} // namespace winrt::version
