// Extent record heads as a client may write them: decoding stays within the bytes, and what
// decodes encodes back to the same head bytes.
#include "logserver/extent_record.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto head = logserver::DecodeExtentHead(data, size);
    if (head) {
        std::vector<uint8_t> again =
            logserver::EncodeExtentHead(head->strings, head->action, head->dataLength);
        if (again.size() != head->headBytes || std::memcmp(again.data(), data, again.size()) != 0)
            std::abort();
    }
    return 0;
}
