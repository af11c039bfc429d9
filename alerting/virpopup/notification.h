// A virus notification as later instances pass it to the first one over the pipe, and the list the
// first instance keeps of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace virpopup {

inline constexpr size_t kMaxText = 1024;         // characters of each text
inline constexpr size_t kMaxMessageBytes = 4096; // of a pipe message
inline constexpr const char16_t* kUnknown = u"<Unknown>";

struct Notification {
    std::u16string file;
    std::u16string virus;
};

// The file name, a zero, the virus name and a zero as UTF-16 bytes; false when that would exceed
// kMaxMessageBytes (the notification is then not sent).
bool EncodeMessage(const Notification& notification, std::vector<uint8_t>* message);

// The two texts of a message of `size` bytes, each cut to kMaxText; a text the message does not
// hold (its zero missing) is kUnknown.  Nothing past `size` is read; an odd last byte is dropped.
Notification DecodeMessage(const uint8_t* message, size_t size);

// The rows of the window, newest first: past 500 rows the oldest go until 401 remain, then the new
// one goes on top.
class NotificationList {
  public:
    void Add(Notification notification);
    const std::deque<Notification>& Rows() const { return rows_; }

  private:
    std::deque<Notification> rows_;
};

} // namespace virpopup
