// The notification pipe's messages: any bytes give two texts of at most 1024 characters, and a
// message that encodes back decodes to the same texts.
#include <cstdlib>
#include "alerting/virpopup/notification.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    virpopup::Notification n = virpopup::DecodeMessage(data, size);
    if (n.file.size() > virpopup::kMaxText || n.virus.size() > virpopup::kMaxText)
        std::abort();
    std::vector<uint8_t> again;
    if (virpopup::EncodeMessage(n, &again)) {
        virpopup::Notification back = virpopup::DecodeMessage(again.data(), again.size());
        if (back.file != n.file || back.virus != n.virus)
            std::abort();
    }
    return 0;
}
