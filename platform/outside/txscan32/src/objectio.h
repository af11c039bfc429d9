// The object of a scan as the engine sees it: every byte is read and written through the caller's
// I/O requests (message 1050), on the calling thread.
#pragma once
#include <cstdint>
#include <string>
#include "txscan32.h"
#include "bytesource.h"

namespace txscan {

// The caller's callback and the record handed back with every message.
class Caller {
  public:
    Caller(AV_CALLBACK callback, uintptr_t ioObject, uintptr_t userValue)
        : m_callback(callback), m_record{ioObject, userValue} {}
    uint32_t Send(uint16_t message, uint32_t param1, uintptr_t param2) {
        return m_callback == nullptr ? 0 : m_callback(&m_record, message, param1, param2);
    }
    uintptr_t Io(uint16_t code, uintptr_t value, void* buffer = nullptr);

  private:
    AV_CALLBACK m_callback;
    AV_CALLBACKRECORD m_record;
};

class ObjectIo : public ByteSource {
  public:
    explicit ObjectIo(Caller& caller) : m_caller(caller) {}
    // Opens for reading and writing when asked (falls back to reading); false when it does not open.
    bool Open(bool readWrite);
    void Close();
    bool Writable() const { return m_writable; }
    std::string FullName();

    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* data, size_t size) override;
    // Reads up to `size` bytes at the offset; the count read.
    size_t ReadSome(uint64_t offset, void* data, size_t size);
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    bool SetSize(uint64_t size);

  private:
    Caller& m_caller;
    uint64_t m_size = 0;
    bool m_open = false;
    bool m_writable = false;
};

} // namespace txscan
