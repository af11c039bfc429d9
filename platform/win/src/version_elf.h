// Finding a named section of an ELF file, reading only within the file's bounds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "pltypes.h"

namespace winrt::version {

// Random access to the bytes of a file or of a memory image.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // False unless all `count` bytes at `offset` could be read.
    virtual bool Read(uint64_t offset, size_t count, void* out) const = 0;
};

class MemorySource : public ByteSource {
  public:
    MemorySource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, size_t count, void* out) const override;

  private:
    const uint8_t* data_;
    size_t size_;
};

class FileSource : public ByteSource {
  public:
    explicit FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, size_t count, void* out) const override;

  private:
    int fd_;
    uint64_t size_;
};

// The largest section that is read whole, unless the caller names another limit.
constexpr uint64_t kMaxSectionSize = 64 * 1024;

// The contents of the section `name` of a 64-bit little-endian ELF file: ERROR_SUCCESS,
// ERROR_BAD_FORMAT (not such a file, or its tables leave the file) or
// ERROR_RESOURCE_TYPE_NOT_FOUND (no such section).
DWORD ReadElfSection(const ByteSource& source, const std::string& name, std::vector<uint8_t>* contents,
                     uint64_t maxSize = kMaxSectionSize);

} // namespace winrt::version
