// Fuzzes the stored forms of signatures, seals and sealed items that notes written by other servers
// carry: each is refused or read whole, and what is read writes back to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include "platform/notes/src/seal_format.h"

namespace seal = notesrt::seal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        seal::SignatureFields fields;
        if (seal::ParseSignature(bytes, &fields) && seal::FormatSignature(fields) != bytes)
            abort();
        break;
    }
    case 1: {
        seal::SealFields fields;
        if (seal::ParseSeal(bytes, &fields) && seal::FormatSeal(fields) != bytes)
            abort();
        break;
    }
    default: {
        std::vector<seal::SealedItem> items;
        if (seal::ParseSealedItems(bytes, &items) && seal::FormatSealedItems(items) != bytes)
            abort();
        break;
    }
    }
    return 0;
}
