// Random reads of the bytes the engine unpacks: the caller's object, a buffer, a temporary file.
#pragma once
#include <cstddef>
#include <cstdint>

namespace txscan {

// ReadAt fills exactly `size` bytes or fails.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    virtual bool ReadAt(uint64_t offset, void* data, size_t size) = 0;
};

class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* data, size_t size) override;

  private:
    const uint8_t* m_data;
    size_t m_size;
};

// The first `size` bytes of an open file (the descriptor stays the caller's).
class FileSource : public ByteSource {
  public:
    FileSource(int fd, uint64_t size) : m_fd(fd), m_size(size) {}
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* data, size_t size) override;

  private:
    int m_fd;
    uint64_t m_size;
};

} // namespace txscan
