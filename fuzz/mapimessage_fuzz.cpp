// The Outbox's message files as the compose window reads them: any bytes are read without a crash,
// and what is accepted writes back to the same bytes.
#include <cstdlib>
#include <string_view>
#include "winmapi/message_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto message = winmapi::DecodeMessage(bytes)) {
        if (winmapi::EncodeMessage(*message) != bytes)
            std::abort();
    }
    return 0;
}
