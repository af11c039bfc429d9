// I/O requests of the engine: seek, then read or write, each answer checked.
#include "objectio.h"

#include <cstring>
#include <vector>

namespace txscan {

// The callback answers by changing request.value; what Send returns is not used. With no callback
// the value comes back as it went in, so Open, which passes 0 and expects 1, fails.
uintptr_t Caller::Io(uint16_t code, uintptr_t value, void* buffer) {
    AV_IOREQUEST request{};
    request.wSize = sizeof request;
    request.wCode = code;
    request.value = value;
    request.pBuffer = buffer;
    Send(AVM_IO, 0, reinterpret_cast<uintptr_t>(&request));
    return request.value;
}

bool ObjectIo::Open(bool readWrite) {
    // Read-write is tried first and plain reading is the fallback, so a true result does not mean
    // that writing is possible: Writable tells.
    m_writable = readWrite && m_caller.Io(AVIO_OPEN_RW, 0) == 1;
    m_open = m_writable || m_caller.Io(AVIO_OPEN, 0) == 1;
    if (m_open)
        m_size = static_cast<uint64_t>(m_caller.Io(AVIO_SIZE, 0));
    return m_open;
}

void ObjectIo::Close() {
    if (m_open)
        m_caller.Io(AVIO_CLOSE, 0);
    m_open = false;
}

std::string ObjectIo::FullName() {
    std::vector<char> name(AVIO_NAME_SIZE, 0);
    if (m_caller.Io(AVIO_FULL_NAME, reinterpret_cast<uintptr_t>(name.data())) != 1)
        return std::string();
    return std::string(name.data(), strnlen(name.data(), AVIO_NAME_SIZE)); // an unterminated name is cut
}

// A read may be answered in parts, so the loop asks for the rest until the count is met or an
// answer is 0. The seek is made once; the parts rely on the caller's position moving on with each
// read.
size_t ObjectIo::ReadSome(uint64_t offset, void* data, size_t size) {
    if (!m_open || offset >= m_size)
        return 0;
    if (m_caller.Io(AVIO_SEEK_SET, static_cast<uintptr_t>(offset)) != 1)
        return 0;
    size_t done = 0;
    while (done < size) {
        size_t want = size - done;
        uintptr_t got = m_caller.Io(AVIO_READ, want, static_cast<uint8_t*>(data) + done);
        if (got == 0 || got > want) // an answer beyond the count is a faulty caller: stop
            break;
        done += got;
    }
    return done;
}

bool ObjectIo::ReadAt(uint64_t offset, void* data, size_t size) {
    // ReadSome gives 0 for an offset at the very end, so an empty read there is settled here and
    // succeeds.
    if (size == 0)
        return offset <= m_size;
    return ReadSome(offset, data, size) == size;
}

bool ObjectIo::WriteAt(uint64_t offset, const void* data, size_t size) {
    // Writing never makes the object longer: of 100 bytes, 4 can be written at offset 96 but 5
    // cannot. Checking the offset first keeps the subtraction from wrapping.
    if (!m_writable || offset > m_size || size > m_size - offset)
        return false;
    if (size == 0)
        return true;
    if (m_caller.Io(AVIO_SEEK_SET, static_cast<uintptr_t>(offset)) != 1)
        return false;
    size_t done = 0;
    while (done < size) {
        uintptr_t put = m_caller.Io(AVIO_WRITE, size - done,
                                    const_cast<uint8_t*>(static_cast<const uint8_t*>(data)) + done);
        // On failure the parts already written stay written; nothing is rolled back.
        if (put == 0 || put > size - done)
            return false;
        done += put;
    }
    return true;
}

bool ObjectIo::SetSize(uint64_t size) {
    if (!m_writable)
        return false;
    if (m_caller.Io(AVIO_SET_SIZE, static_cast<uintptr_t>(size)) != 1)
        return false;
    // The size is asked for again rather than assumed, so m_size follows what the caller reports
    // even when that is not the size wanted.
    m_size = static_cast<uint64_t>(m_caller.Io(AVIO_SIZE, 0));
    return m_size == size;
}

} // namespace txscan
