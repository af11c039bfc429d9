// Fuzzes the site key file: any bytes give a key or a refusal; a key raises any block without fault.
#include <cstdint>

#include "streamupdate/src/site_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    flowupd::Bytes file(data, data + size);
    auto key = flowupd::SiteKey::FromKeyFile(file);
    if (!key)
        return 0;
    size_t used = 4 + key->FieldLength();
    flowupd::Bytes recovered;
    key->Recover(data + used, size - used, recovered);
    flowupd::SiteKey::Sha256Verifier verifier(*key);
    verifier.Update(data, size);
    verifier.Final(data + used, size - used);
    return 0;
}
