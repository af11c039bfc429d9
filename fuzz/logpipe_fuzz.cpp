// Log pipe records as a client sends them: decoding never reads past the message, and what decodes
// encodes to a record that decodes to the same bytes again.
#include "logcommon/log_pipe_message.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > logcommon::kMaxLogPipeMessage) {
        return 0;
    }
    auto message = logcommon::DecodeLogPipeMessage(data, size);
    if (message) {
        std::vector<uint8_t> again = logcommon::EncodeLogPipeMessage(*message);
        auto back = logcommon::DecodeLogPipeMessage(again.data(), again.size());
        // Bytes, not fields: a client time may be a NaN.
        if (!back || logcommon::EncodeLogPipeMessage(*back) != again) {
            std::abort();
        }
    }
    return 0;
}
