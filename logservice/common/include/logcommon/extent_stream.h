// Reading side of a quarantine extent record's data: the bytes [offset, offset + length) of an
// extent file, read in pieces.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace logcommon {

class ExtentDataStream {
  public:
    ExtentDataStream() = default;
    ~ExtentDataStream() { Close(); }
    ExtentDataStream(const ExtentDataStream&) = delete;
    ExtentDataStream& operator=(const ExtentDataStream&) = delete;

    // False when the file cannot be opened (an empty name, for one).
    bool Open(const std::string& file, uint32_t offset, uint32_t length);
    // At most `size` bytes and never more than what is left of the length; 0 at the end or on a
    // failed read.
    size_t Read(uint8_t* buffer, size_t size);
    void Close();

  private:
    int fd_ = -1;
    uint64_t offset_ = 0;
    uint32_t length_ = 0;
    uint32_t read_ = 0;
};

} // namespace logcommon
