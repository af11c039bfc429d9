// Fuzzes the patch library's reader: any bytes as a patch file, and the same bytes sealed with
// their CRC so that the structure behind the seal is reached; a patch that reads has file names
// that stay inside the output directory, and writes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <zlib.h>

#include "patch_format.h"

namespace {

void Check(const std::string& bytes) {
    patchwell::Patch patch;
    std::string error;
    if (!patchwell::ReadPatch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &patch, &error))
        return;
    for (const patchwell::PatchFile& file : patch.files)
        if (!patchwell::IsPatchFileName(file.name) || file.name.find('/') != std::string::npos ||
            file.name.find('\\') != std::string::npos || file.name[0] == '.')
            abort();
    if (patchwell::WritePatch(patch) != bytes)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<char>(crc >> (8 * i) & 0xFF));
    Check(bytes);
    return 0;
}
