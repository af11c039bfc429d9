/*
 * Range-checked reads that either deliver every requested byte or return false, by one copy from
 * memory or by repeated positional reads from a descriptor.
 */
#include "bytesource.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace txscan {

bool MemorySource::ReadAt(uint64_t offset, void* data, size_t size) {
    // Subtracting after the first test avoids offset + size, which could wrap.
    if (offset > m_size || size > m_size - offset)
        return false;
    std::memcpy(data, m_data + offset, size);
    return true;
}

bool FileSource::ReadAt(uint64_t offset, void* data, size_t size) {
    if (offset > m_size || size > m_size - offset)
        return false;
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = pread(m_fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ends before m_size.
        if (n <= 0)
            return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace txscan
