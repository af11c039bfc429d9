// Fuzzes the signed enciphered file under a fixed key of each scheme, with the signature checks on
// and off: any bytes give plain text or a result code, never more than the file's N bytes.
#include <cstdint>
#include <cstdlib>

#include "streamupdate/src/signatures.h"

namespace {

flowupd::SiteKey FixedKey(size_t length) {
    flowupd::Bytes file{0, 0, 0, uint8_t(length)};
    if (length > 255)
        file[2] = uint8_t(length >> 8), file[3] = uint8_t(length);
    file.push_back(0);
    for (size_t i = 1; i < length; ++i)
        file.push_back(uint8_t(0xC3 ^ i));
    file.back() |= 1;
    return *flowupd::SiteKey::FromKeyFile(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const flowupd::SiteKey current = FixedKey(257), legacy = FixedKey(129);
    if (size < 1)
        return 0;
    flowupd::Bytes input(data + 1, data + size);
    for (const flowupd::SiteKey* key : {&current, &legacy}) {
        flowupd::Bytes plain;
        if (flowupd::DecryptSignedBytes(input, key, data[0] & 1, plain) == flowupd::kSigOk &&
            plain.size() > input.size())
            std::abort();
    }
    return 0;
}
