// Walks the members of a zip archive through random reads of an object: the central directory (or,
// where it is missing, the local headers one after the other), each member's local header, and its
// data stored, inflated (zlib) or unpacked from bzip2 (libbz2), LZMA or xz (liblzma) into a sink.
// Zip64 sizes and offsets are read where the archive has them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "bytesource.h"
#include "decoders.h"

namespace txscan {

struct ZipMember {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
    bool sizesAfterData = false; // from a local header: CRC and sizes are in a descriptor after the data
    bool zip64 = false;          // from a local header: the descriptor's sizes are 8 bytes each
};

enum class ZipDirectory { Ok, NotZip, Corrupt };
enum class ZipMemberResult { Ok, Encrypted, Unsupported, Corrupt, Truncated, Stopped };

inline constexpr size_t kMaxZipMembers = 1 << 20;
inline constexpr uint64_t kMaxZipDirectoryBytes = uint64_t{64} << 20;

// Reads the central directory.  NotZip when there is no end record; Corrupt when the end record is
// there but the directory does not read.
ZipDirectory ReadZipDirectory(ByteSource& source, std::vector<ZipMember>* members);

// The member whose local header starts at `offset`; false when none does.
bool ReadLocalMember(ByteSource& source, uint64_t offset, ZipMember* member);
// Whether the source starts with a local header's signature (whole or not).
bool StartsWithLocalHeader(ByteSource& source);

// Hands the member's uncompressed bytes to the sink; the output is checked against the size and
// CRC-32 of the directory (or of the descriptor after the data).  A member cut short is read as far
// as it goes (Truncated).  *dataEnd, when the member was read to its end, is the offset after its data
// and descriptor: where the next local header would start.
ZipMemberResult StreamZipMember(ByteSource& source, const ZipMember& member, const ChunkSink& sink,
                                uint64_t* dataEnd = nullptr);

} // namespace txscan
