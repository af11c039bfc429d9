// Fuzzes the engine stand-in's checks of the archives the decomposition library unpacks (tar, cab,
// arj, cpio, ISO 9660): any bytes give an answer without reading past them.
#include <cstdint>
#include <vector>
#include "containercheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kTypes[] = {"CL_TYPE_POSIX_TAR", "CL_TYPE_MSCAB",     "CL_TYPE_ARJ",
                                         "CL_TYPE_CPIO_OLD",  "CL_TYPE_CPIO_NEWC", "CL_TYPE_ISO9660"};
    std::vector<uint8_t> copy(data, data + size); // exactly sized, so an over-read is caught
    for (const char* type : kTypes) {
        txscan::ContainerReason(type, copy.data(), copy.size());
        txscan::CheckedMembers(type, copy.data(), copy.size());
    }
    return 0;
}
