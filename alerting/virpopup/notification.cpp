// Pipe framing of notifications and the window's rows.
#include "notification.h"

namespace virpopup {

// Packs a notification into pipe bytes, low byte of each character first, unpacks it again and
// keeps the received ones as a bounded list. The size check includes both zeros, so 2046
// characters in all just fit, and a refused message leaves the output untouched.
bool EncodeMessage(const Notification& notification, std::vector<uint8_t>* message) {
    const size_t units = notification.file.size() + notification.virus.size() + 2;
    if (units * 2 > kMaxMessageBytes)
        return false;
    message->clear();
    message->reserve(units * 2);
    auto put = [message](const std::u16string& text) {
        for (char16_t c : text) {
            message->push_back(static_cast<uint8_t>(c & 0xFF));
            message->push_back(static_cast<uint8_t>(c >> 8));
        }
        message->push_back(0);
        message->push_back(0);
    };
    put(notification.file);
    put(notification.virus);
    return true;
}

Notification DecodeMessage(const uint8_t* message, size_t size) {
    std::u16string units;
    units.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2)
        units.push_back(static_cast<char16_t>(message[i] | (message[i + 1] << 8)));
    Notification out{kUnknown, kUnknown};
    size_t firstZero = units.find(u'\0');
    if (firstZero == std::u16string::npos)
        return out;
    out.file = units.substr(0, std::min(firstZero, kMaxText));
    // The search goes on from the uncut position, so shortening a long file name does not shift
    // the virus name.
    size_t secondZero = units.find(u'\0', firstZero + 1);
    if (secondZero != std::u16string::npos)
        out.virus = units.substr(firstZero + 1, std::min(secondZero - firstZero - 1, kMaxText));
    return out;
}

void NotificationList::Add(Notification notification) {
    // New rows enter at the front, so resize drops the oldest at the back: 501 rows become 401,
    // then 402.
    if (rows_.size() > 500)
        rows_.resize(401);
    rows_.push_front(std::move(notification));
}

} // namespace virpopup
