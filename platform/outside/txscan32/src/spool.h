// The bytes of one member as they are unpacked, kept for what is unpacked from them in turn: in
// memory up to a bound, then in an unlinked temporary file, so that the engine's memory does not grow
// with the member.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include "bytesource.h"

namespace txscan {

inline constexpr size_t kSpoolMemory = 2 << 20;

class Spool {
  public:
    explicit Spool(size_t memoryBytes = kSpoolMemory) : m_memoryBytes(memoryBytes) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // False when the temporary file cannot be made or written: what was kept stays readable.
    bool Append(const uint8_t* data, size_t size);
    uint64_t Size() const { return m_size; }
    // All the bytes, while they are still in memory; null once they are in the file.
    const uint8_t* Memory() const { return m_fd < 0 ? m_memory.data() : nullptr; }
    ByteSource& Source();

  private:
    bool MoveToFile();

    size_t m_memoryBytes;
    std::vector<uint8_t> m_memory;
    int m_fd = -1;
    uint64_t m_size = 0;
    std::unique_ptr<ByteSource> m_source;
};

} // namespace txscan
