// The alert pipe's message as the alerting service reads it: the device text, the priority, the
// CENTRALALERT block's NAME:value lines and the message text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace alvsrvc {

struct AlertMessage {
    std::string device; // UTF-8, as every text below
    int priority = 0;
    std::vector<std::pair<std::string, std::string>> fields; // in their order; a name may repeat
    std::string text;

    // The first value of name (empty when the block has none).
    std::string Field(const std::string& name) const;
};

// Parses one message (UTF-16LE with its terminating zero).  False with the reason when the bytes are
// no message: odd size, no terminator or a zero inside, a missing or misplaced part.
bool ParseAlertMessage(const uint8_t* data, size_t size, AlertMessage* message, std::string* reason);

} // namespace alvsrvc
