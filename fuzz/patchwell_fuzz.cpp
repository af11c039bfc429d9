// Fuzzes the patch library's reader: any bytes as a patch file; a patch that reads has file names
// that stay inside the output directory, and writes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patch_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    patchwell::Patch patch;
    std::string error;
    if (!patchwell::ReadPatch(data, size, &patch, &error))
        return 0;
    for (const patchwell::PatchFile& file : patch.files)
        if (!patchwell::IsPatchFileName(file.name) || file.name.find('/') != std::string::npos ||
            file.name.find('\\') != std::string::npos || file.name[0] == '.')
            abort();
    if (patchwell::WritePatch(patch) != std::string(reinterpret_cast<const char*>(data), size))
        abort();
    return 0;
}
