// The alerting service's pipe messages: any bytes are read without a crash; a refused message has a
// reason, and an accepted one has its block.
#include <cstdlib>
#include "alert_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    alvsrvc::AlertMessage message;
    std::string reason;
    if (alvsrvc::ParseAlertMessage(data, size, &message, &reason)) {
        if (message.fields.empty())
            std::abort();
    } else if (reason.empty()) {
        std::abort();
    }
    return 0;
}
