// Walks the members of a zip archive through random reads of an object: the central directory,
// each member's local header, and its data stored, inflated (zlib) or unpacked from bzip2 (libbz2),
// LZMA or xz (liblzma) into a sink.  Zip64 sizes and offsets are read where the archive has them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace txscan {

// Random reads of the object; ReadAt fills exactly `size` bytes or fails.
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

struct ZipMember {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
};

enum class ZipDirectory { Ok, NotZip, Corrupt };
enum class ZipMemberResult { Ok, Encrypted, Unsupported, Corrupt, Truncated, Stopped };

inline constexpr size_t kMaxZipMembers = 1 << 20;
inline constexpr uint64_t kMaxZipDirectoryBytes = uint64_t{64} << 20;

// Reads the central directory.  NotZip when there is no end record; Corrupt when the end record is
// there but the directory does not read.
ZipDirectory ReadZipDirectory(ByteSource& source, std::vector<ZipMember>* members);

// Hands the member's uncompressed bytes to the sink in pieces; the sink returns false to stop.  The
// output is checked against the directory's size and CRC-32.
ZipMemberResult StreamZipMember(ByteSource& source, const ZipMember& member,
                                const std::function<bool(const uint8_t*, size_t)>& sink);

} // namespace txscan
