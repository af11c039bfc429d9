// The reader and writer of patch files (format in patchwell.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace patchwell {

struct PatchFile {
    std::string name;
    std::string data;
};

struct Patch {
    uint32_t baseVersion = 0;
    std::vector<PatchFile> files;
};

// true with the patch, or false with the reason.
bool ReadPatch(const uint8_t* pData, size_t nSize, Patch* pPatch, std::string* pstrError);
// The bytes of a patch; the caller keeps to the format's limits.
std::string WritePatch(const Patch& patch);
// Whether a name may be a file of a patch.
bool IsPatchFileName(const std::string& strName);

} // namespace patchwell
