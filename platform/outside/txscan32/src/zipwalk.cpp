// The zip walker: every length and offset read from the archive is checked against the object.
#include "zipwalk.h"

#include <bzlib.h>
#include <lzma.h>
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

namespace {

constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr size_t kLocator64Size = 20;
constexpr size_t kEnd64Size = 56;

uint64_t Get64(const uint8_t* p) {
    return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

struct DirectoryPlace {
    uint64_t count, size, offset;
};

// The zip64 end record named by the locator just before the end record; false when it does not read.
bool ReadEnd64(ByteSource& source, uint64_t endOffset, DirectoryPlace* place) {
    uint8_t locator[kLocator64Size];
    if (endOffset < kLocator64Size || !source.ReadAt(endOffset - kLocator64Size, locator, sizeof locator) ||
        Get32(locator) != kLocator64Signature || Get32(locator + 4) != 0 || Get32(locator + 16) > 1)
        return false;
    uint64_t at = Get64(locator + 8);
    uint8_t end[kEnd64Size];
    if (at > endOffset - kLocator64Size || !source.ReadAt(at, end, sizeof end) ||
        Get32(end) != kEnd64Signature)
        return false;
    if (Get32(end + 16) != 0 || Get32(end + 20) != 0 || Get64(end + 24) != Get64(end + 32)) // split archives
        return false;
    *place = {Get64(end + 32), Get64(end + 40), Get64(end + 48)};
    return place->offset <= at && place->size <= at - place->offset;
}

// Sizes and offset that the central record gives as 0xFFFFFFFF are in its zip64 extra field.
bool ReadZip64Extra(const uint8_t* extra, size_t length, ZipMember* m, bool wantSize, bool wantPacked,
                    bool wantOffset) {
    if (!wantSize && !wantPacked && !wantOffset)
        return true;
    for (size_t at = 0; at + 4 <= length;) {
        uint16_t id = Get16(extra + at), size = Get16(extra + at + 2);
        if (at + 4 + size > length)
            return false;
        if (id == 0x0001) {
            const uint8_t* v = extra + at + 4;
            size_t need = 8 * (wantSize + wantPacked + wantOffset);
            if (size < need)
                return false;
            if (wantSize)
                m->size = Get64(v), v += 8;
            if (wantPacked)
                m->compressedSize = Get64(v), v += 8;
            if (wantOffset)
                m->localOffset = Get64(v);
            return true;
        }
        at += 4 + size;
    }
    return false;
}

} // namespace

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
    uint64_t endOffset = total - tail + at;
    DirectoryPlace place{Get16(end + 10), Get32(end + 12), Get32(end + 16)};
    if (place.count == 0xFFFF || place.size == 0xFFFFFFFFu || place.offset == 0xFFFFFFFFu) {
        if (!ReadEnd64(source, endOffset, &place))
            return ZipDirectory::Corrupt;
    } else {
        if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != place.count) // split archives
            return ZipDirectory::Corrupt;
        if (place.offset + place.size > endOffset)
            return ZipDirectory::Corrupt;
    }
    if (place.size > kMaxZipDirectoryBytes || place.count > kMaxZipMembers ||
        place.count > place.size / kCentralSize)
        return ZipDirectory::Corrupt;

    std::vector<uint8_t> dir(static_cast<size_t>(place.size));
    if (!dir.empty() && !source.ReadAt(place.offset, dir.data(), dir.size()))
        return ZipDirectory::Corrupt;
    size_t pos = 0;
    for (uint64_t i = 0; i < place.count; ++i) {
        if (dir.size() - pos < kCentralSize || Get32(&dir[pos]) != kCentralSignature)
            return ZipDirectory::Corrupt;
        const uint8_t* c = &dir[pos];
        size_t nameLen = Get16(c + 28), extraLen = Get16(c + 30), commentLen = Get16(c + 32);
        size_t recordLen = kCentralSize + nameLen + extraLen + commentLen;
        if (dir.size() - pos < recordLen)
            return ZipDirectory::Corrupt;
        ZipMember m;
        m.flags = Get16(c + 8);
        m.method = Get16(c + 10);
        m.crc = Get32(c + 16);
        m.compressedSize = Get32(c + 20);
        m.size = Get32(c + 24);
        m.localOffset = Get32(c + 42);
        if (!ReadZip64Extra(c + kCentralSize + nameLen, extraLen, &m, m.size == 0xFFFFFFFFu,
                            m.compressedSize == 0xFFFFFFFFu, m.localOffset == 0xFFFFFFFFu))
            return ZipDirectory::Corrupt;
        m.name.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLen);
        std::replace(m.name.begin(), m.name.end(), '\0', '_');
        if (m.localOffset >= place.offset)
            return ZipDirectory::Corrupt;
        members->push_back(std::move(m));
        pos += recordLen;
    }
    return ZipDirectory::Ok;
}

namespace {

// One step of a decompressor: consumes input, produces output.
enum class Step { More, End, Bad };

class Decoder {
  public:
    virtual ~Decoder() = default;
    virtual bool Start() = 0;
    // Feeds *in/*inLeft and fills out; *outLeft is what stays unfilled.
    virtual Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) = 0;
};

class Inflater : public Decoder {
  public:
    ~Inflater() override {
        if (m_started)
            inflateEnd(&m_zs);
    }
    bool Start() override { return m_started = inflateInit2(&m_zs, -MAX_WBITS) == Z_OK; }
    Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) override {
        m_zs.next_in = const_cast<Bytef*>(*in);
        m_zs.avail_in = static_cast<uInt>(std::min<size_t>(*inLeft, UINT32_MAX));
        m_zs.next_out = out;
        m_zs.avail_out = static_cast<uInt>(*outLeft);
        int rc = inflate(&m_zs, Z_NO_FLUSH);
        size_t used = static_cast<size_t>(m_zs.next_in - *in);
        *in += used;
        *inLeft -= used;
        bool none = *outLeft == m_zs.avail_out;
        *outLeft = m_zs.avail_out;
        if (rc == Z_STREAM_END)
            return Step::End;
        if (rc == Z_OK || (rc == Z_BUF_ERROR && !(none && *inLeft != 0)))
            return Step::More;
        return Step::Bad;
    }

  private:
    z_stream m_zs{};
    bool m_started = false;
};

class Bunzipper : public Decoder {
  public:
    ~Bunzipper() override {
        if (m_started)
            BZ2_bzDecompressEnd(&m_bz);
    }
    bool Start() override { return m_started = BZ2_bzDecompressInit(&m_bz, 0, 0) == BZ_OK; }
    Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) override {
        m_bz.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(*in));
        m_bz.avail_in = static_cast<unsigned>(std::min<size_t>(*inLeft, UINT32_MAX));
        m_bz.next_out = reinterpret_cast<char*>(out);
        m_bz.avail_out = static_cast<unsigned>(*outLeft);
        int rc = BZ2_bzDecompress(&m_bz);
        size_t used = static_cast<size_t>(reinterpret_cast<const uint8_t*>(m_bz.next_in) - *in);
        *in += used;
        *inLeft -= used;
        *outLeft = m_bz.avail_out;
        if (rc == BZ_STREAM_END)
            return Step::End;
        return rc == BZ_OK ? Step::More : Step::Bad;
    }

  private:
    bz_stream m_bz{};
    bool m_started = false;
};

// LZMA (method 14: a 4-byte version and size head, 5 property bytes, the raw stream) and xz
// (method 95).  The LZMA member is read as the one-file format, whose 13-byte head is made here from
// the member's properties and size.
class Unlzma : public Decoder {
  public:
    Unlzma(bool xz, uint64_t size) : m_xz(xz), m_size(size) {}
    ~Unlzma() override { lzma_end(&m_lz); }
    bool Start() override {
        return (m_xz ? lzma_stream_decoder(&m_lz, UINT64_MAX, 0) : lzma_alone_decoder(&m_lz, UINT64_MAX)) ==
               LZMA_OK;
    }
    Step Run(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) override {
        if (!m_xz && m_head.size() < 13) {
            // Collect the member's head, then hand the decoder the one-file head it expects.
            while (*inLeft > 0 && m_head.size() < 9) {
                m_head.push_back(**in);
                ++*in;
                --*inLeft;
            }
            if (m_head.size() < 9)
                return Step::More;
            if (Get16(&m_head[2]) != 5)
                return Step::Bad;
            std::vector<uint8_t> alone(m_head.begin() + 4, m_head.end());
            for (int i = 0; i < 8; ++i)
                alone.push_back(static_cast<uint8_t>(m_size >> (8 * i)));
            m_head.assign(13, 0);
            // The head alone yields no output, but the decoder takes it only with room to write.
            const uint8_t* head = alone.data();
            size_t headLeft = alone.size();
            Step step = Feed(&head, &headLeft, out, outLeft);
            if (step == Step::Bad || headLeft != 0)
                return Step::Bad;
        }
        return Feed(in, inLeft, out, outLeft);
    }

  private:
    Step Feed(const uint8_t** in, size_t* inLeft, uint8_t* out, size_t* outLeft) {
        m_lz.next_in = *in;
        m_lz.avail_in = *inLeft;
        m_lz.next_out = out;
        m_lz.avail_out = *outLeft;
        lzma_ret rc = lzma_code(&m_lz, LZMA_RUN);
        *in = m_lz.next_in;
        *inLeft = m_lz.avail_in;
        *outLeft = m_lz.avail_out;
        if (rc == LZMA_STREAM_END)
            return Step::End;
        return rc == LZMA_OK || rc == LZMA_BUF_ERROR ? Step::More : Step::Bad;
    }

    lzma_stream m_lz = LZMA_STREAM_INIT;
    bool m_xz;
    uint64_t m_size;
    std::vector<uint8_t> m_head;
};

std::unique_ptr<Decoder> DecoderFor(const ZipMember& member) {
    switch (member.method) {
    case 8:
        return std::make_unique<Inflater>();
    case 12:
        return std::make_unique<Bunzipper>();
    case 14:
        // With an end marker (flag bit 1) the stream says where it ends; without one the size does.
        return std::make_unique<Unlzma>(false, member.flags & 0x0002 ? UINT64_MAX : member.size);
    case 95:
        return std::make_unique<Unlzma>(true, member.size);
    default:
        return nullptr;
    }
}

} // namespace

ZipMemberResult StreamZipMember(ByteSource& source, const ZipMember& member,
                                const std::function<bool(const uint8_t*, size_t)>& sink) {
    if (member.flags & 0x0001)
        return ZipMemberResult::Encrypted;
    std::unique_ptr<Decoder> decoder = DecoderFor(member);
    if (member.method != 0 && !decoder)
        return ZipMemberResult::Unsupported;
    uint8_t local[kLocalSize];
    if (!source.ReadAt(member.localOffset, local, kLocalSize) || Get32(local) != kLocalSignature)
        return ZipMemberResult::Corrupt;
    uint64_t data = member.localOffset + kLocalSize + Get16(local + 26) + Get16(local + 28);
    if (data > source.Size() || member.compressedSize > source.Size() - data)
        return ZipMemberResult::Truncated;

    std::vector<uint8_t> in(kChunk);
    uint32_t crc = crc32(0L, Z_NULL, 0);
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

    if (!decoder->Start())
        return ZipMemberResult::Corrupt;
    std::vector<uint8_t> out(kChunk);
    const uint8_t* next = in.data();
    size_t avail = 0;
    uint64_t produced = 0;
    for (Step step = Step::More; step != Step::End;) {
        if (avail == 0) {
            if (left == 0)
                return ZipMemberResult::Truncated;
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
            if (!source.ReadAt(readAt, in.data(), n))
                return ZipMemberResult::Truncated;
            readAt += n;
            left -= n;
            next = in.data();
            avail = n;
        }
        size_t room = out.size();
        step = decoder->Run(&next, &avail, out.data(), &room);
        if (step == Step::Bad)
            return ZipMemberResult::Corrupt;
        size_t got = out.size() - room;
        produced += got;
        if (produced > member.size) // more than the directory says: never unpack without bound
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
