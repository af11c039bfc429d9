// The zip walker: every length and offset read from the archive is checked against the object.
#include "zipwalk.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace txscan {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kChunk = 64 * 1024;

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

bool MemorySource::ReadAt(uint64_t offset, void* data, size_t size) {
    if (offset > m_size || size > m_size - offset)
        return false;
    std::memcpy(data, m_data + offset, size);
    return true;
}

ZipDirectory ReadZipDirectory(ByteSource& source, std::vector<ZipMember>* members) {
    members->clear();
    uint64_t total = source.Size();
    if (total < kEndSize)
        return ZipDirectory::NotZip;
    // The end record sits within the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    size_t tail = static_cast<size_t>(std::min<uint64_t>(total, 65535 + kEndSize));
    std::vector<uint8_t> buf(tail);
    if (!source.ReadAt(total - tail, buf.data(), tail))
        return ZipDirectory::Corrupt;
    size_t at = tail - kEndSize + 1;
    bool found = false;
    while (at-- > 0) {
        if (Get32(&buf[at]) == kEndSignature && at + kEndSize + Get16(&buf[at + 20]) == tail) {
            found = true;
            break;
        }
    }
    if (!found)
        return ZipDirectory::NotZip;
    const uint8_t* end = &buf[at];
    uint16_t count = Get16(end + 10);
    uint32_t dirSize = Get32(end + 12);
    uint32_t dirOffset = Get32(end + 16);
    uint64_t endOffset = total - tail + at;
    if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != count) // split archives
        return ZipDirectory::Corrupt;
    if (static_cast<uint64_t>(dirOffset) + dirSize > endOffset)
        return ZipDirectory::Corrupt;

    std::vector<uint8_t> dir(dirSize);
    if (dirSize > 0 && !source.ReadAt(dirOffset, dir.data(), dirSize))
        return ZipDirectory::Corrupt;
    size_t pos = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (dirSize - pos < kCentralSize || Get32(&dir[pos]) != kCentralSignature)
            return ZipDirectory::Corrupt;
        const uint8_t* c = &dir[pos];
        size_t nameLen = Get16(c + 28), extraLen = Get16(c + 30), commentLen = Get16(c + 32);
        size_t recordLen = kCentralSize + nameLen + extraLen + commentLen;
        if (dirSize - pos < recordLen)
            return ZipDirectory::Corrupt;
        ZipMember m;
        m.flags = Get16(c + 8);
        m.method = Get16(c + 10);
        m.crc = Get32(c + 16);
        m.compressedSize = Get32(c + 20);
        m.size = Get32(c + 24);
        m.localOffset = Get32(c + 42);
        m.name.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLen);
        std::replace(m.name.begin(), m.name.end(), '\0', '_');
        if (static_cast<uint64_t>(m.localOffset) >= dirOffset)
            return ZipDirectory::Corrupt;
        members->push_back(std::move(m));
        pos += recordLen;
    }
    return ZipDirectory::Ok;
}

ZipMemberResult StreamZipMember(ByteSource& source, const ZipMember& member,
                                const std::function<bool(const uint8_t*, size_t)>& sink) {
    if (member.flags & 0x0001)
        return ZipMemberResult::Encrypted;
    if (member.method != 0 && member.method != 8)
        return ZipMemberResult::Unsupported;
    if (member.compressedSize == 0xFFFFFFFFu || member.size == 0xFFFFFFFFu)
        return ZipMemberResult::Unsupported; // zip64
    uint8_t local[kLocalSize];
    if (!source.ReadAt(member.localOffset, local, kLocalSize) || Get32(local) != kLocalSignature)
        return ZipMemberResult::Corrupt;
    uint64_t data =
        static_cast<uint64_t>(member.localOffset) + kLocalSize + Get16(local + 26) + Get16(local + 28);
    if (data > source.Size() || member.compressedSize > source.Size() - data)
        return ZipMemberResult::Truncated;

    std::vector<uint8_t> in(kChunk);
    uint32_t crc = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    uint64_t left = member.compressedSize;
    uint64_t readAt = data;

    if (member.method == 0) {
        if (member.compressedSize != member.size)
            return ZipMemberResult::Corrupt;
        while (left > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
            if (!source.ReadAt(readAt, in.data(), n))
                return ZipMemberResult::Truncated;
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            readAt += n;
            left -= n;
            if (!sink(in.data(), n))
                return ZipMemberResult::Stopped;
        }
        return crc == member.crc ? ZipMemberResult::Ok : ZipMemberResult::Corrupt;
    }

    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        return ZipMemberResult::Corrupt;
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    std::vector<uint8_t> out(kChunk);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0) {
            if (left == 0)
                return ZipMemberResult::Truncated;
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
            if (!source.ReadAt(readAt, in.data(), n))
                return ZipMemberResult::Truncated;
            readAt += n;
            left -= n;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            return ZipMemberResult::Corrupt;
        size_t got = out.size() - zs.avail_out;
        if (rc == Z_BUF_ERROR && got == 0 && zs.avail_in != 0)
            return ZipMemberResult::Corrupt;
        produced += got;
        if (produced > member.size) // more than the directory says: never inflate without bound
            return ZipMemberResult::Corrupt;
        crc = crc32(crc, out.data(), static_cast<uInt>(got));
        if (got > 0 && !sink(out.data(), got))
            return ZipMemberResult::Stopped;
    }
    if (produced != member.size || crc != member.crc)
        return ZipMemberResult::Corrupt;
    return ZipMemberResult::Ok;
}

} // namespace txscan
