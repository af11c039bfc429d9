/*
 * Presents one byte range of a file as a sequential stream. Open closes any earlier file and
 * rewinds, and Read moves forward until the range is used up.
 */
#include "logcommon/extent_stream.h"

#include "logcommon/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace logcommon {

bool ExtentDataStream::Open(const std::string& file, uint32_t offset, uint32_t length) {
    Close();
    if (file.empty()) {
        return false;
    }
    fd_ = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    offset_ = offset;
    length_ = length;
    read_ = 0;
    return fd_ >= 0;
}

size_t ExtentDataStream::Read(uint8_t* buffer, size_t size) {
    if (fd_ < 0) {
        return 0;
    }
    // Clips the request to the range: with length 100 and 90 bytes read, asking for 64 yields 10.
    // A read error and the end of the data both return 0.
    size_t wanted = std::min<size_t>(size, length_ - read_);
    ssize_t got = wanted == 0 ? 0 : pread(fd_, buffer, wanted, static_cast<off_t>(offset_ + read_));
    size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    LOG_TRACE("CDiskQuarantineInfo::DataStream::Read - Requested %d, Pos = %d, Read = %d",
              static_cast<int>(size), static_cast<int>(read_), static_cast<int>(n));
    read_ += static_cast<uint32_t>(n);
    return n;
}

void ExtentDataStream::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

} // namespace logcommon
