// The version record parsed, and the block that GetFileVersionInfo hands out and VerQueryValue
// reads.
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "winrt/version.h"

namespace winrt::version {

struct VersionInfo {
    VS_FIXEDFILEINFO fixed{};
    WORD language = 0;
    WORD codePage = 0;
    std::vector<std::pair<std::string, std::string>> strings; // name, value (UTF-8)
};

// ERROR_SUCCESS or ERROR_BAD_FORMAT; `record` is outside input.
DWORD ParseRecord(const std::vector<uint8_t>& record, VersionInfo* info);

std::vector<uint8_t> BuildBlock(const VersionInfo& info);

// `path` split at backslashes; `narrow` picks the UTF-8 copy of a string.  False when the block
// is not one of ours or has no such value.
bool QueryBlock(const void* block, const std::vector<std::u16string>& path, bool narrow, void** value,
                UINT* length);

} // namespace winrt::version
