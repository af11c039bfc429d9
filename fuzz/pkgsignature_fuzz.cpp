// The signature file's text of an update package: any bytes decode or are refused, never overrun.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include "updatelibs/pkgsign/pkgsign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> signature;
    if (pkgsign::DecodeSignature(std::string(reinterpret_cast<const char*>(data), size), &signature) &&
        signature.size() > size)
        __builtin_trap();
    return 0;
}
