#include "spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace txscan {
namespace {

// An unlinked file in TMPDIR (else /tmp): it goes with the descriptor, whatever ends the process.
int OpenTemporary() {
    const char* dir = std::getenv("TMPDIR");
    std::string base = dir != nullptr && *dir != 0 ? dir : "/tmp";
    int fd = open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = base + "/txscan-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

// At the offset: a write that failed half way leaves nothing below it changed.
bool WriteAll(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

Spool::~Spool() {
    if (m_fd >= 0)
        close(m_fd);
}

bool Spool::MoveToFile() {
    m_fd = OpenTemporary();
    if (m_fd < 0)
        return false;
    if (!WriteAll(m_fd, m_memory.data(), m_memory.size(), 0)) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    std::vector<uint8_t>().swap(m_memory);
    return true;
}

bool Spool::Append(const uint8_t* data, size_t size) {
    m_source.reset();
    if (m_fd < 0 && m_memory.size() + size > m_memoryBytes && !MoveToFile())
        return false;
    if (m_fd < 0) {
        m_memory.insert(m_memory.end(), data, data + size);
    } else if (!WriteAll(m_fd, data, size, m_size)) {
        return false; // the source keeps to the bytes known to be there
    }
    m_size += size;
    return true;
}

ByteSource& Spool::Source() {
    if (!m_source) {
        if (m_fd < 0)
            m_source = std::make_unique<MemorySource>(m_memory.data(), m_memory.size());
        else
            m_source = std::make_unique<FileSource>(m_fd, m_size);
    }
    return *m_source;
}

} // namespace txscan
