// The zip walker: every length and offset read from the archive is checked against the object.
#include "zipwalk.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include "decoders.h"
#include "littleendian.h"

namespace txscan {
namespace {

// Finds the members of a zip and streams their data, reading the object only at explicit offsets.
// ReadZipDirectory searches the tail for the end record, turns to the zip64 record when a field is
// saturated, and makes a ZipMember of each central record; ReadLocalMember makes one from a local
// header instead. Either goes to StreamZipMember, which reads the local header again to locate the
// data, decodes it into the sink and compares size and CRC at the end. So the sink has already had
// the bytes when a mismatch is reported. The functions share no state between calls.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kChunk = 64 * 1024;

} // namespace

namespace {

constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr size_t kLocator64Size = 20;
constexpr size_t kEnd64Size = 56;

// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t Get64(const uint8_t* p) {
    return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

// The fields a central record and a local header both have, in the same order from the flags on.
ZipMember CommonFields(const uint8_t* flags) {
    ZipMember m;
    m.flags = Get16(flags);
    m.method = Get16(flags + 2);
    // The four bytes skipped before the CRC are the time and date. Passing c + 8 for a central
    // record puts the CRC at 16 and the sizes at 20 and 24; local + 6 puts them at 14, 18 and 22.
    m.crc = Get32(flags + 8);
    m.compressedSize = Get32(flags + 12);
    m.size = Get32(flags + 16);
    return m;
}

struct DirectoryPlace {
    uint64_t count, size, offset;
};

// The zip64 end record named by the locator just before the end record; false when it does not read.
bool ReadEnd64(ByteSource& source, uint64_t endOffset, DirectoryPlace* place) {
    uint8_t locator[kLocator64Size];
    // The length test comes first because the subtraction after it would wrap on a small
    // endOffset; the line that checks `at` relies on it too.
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
    // Compared by subtraction, as offset + size could wrap with 64-bit values from the archive.
    // The directory has to end at or before the zip64 end record. On false, `place` may already be
    // overwritten, so the caller must drop it.
    return place->offset <= at && place->size <= at - place->offset;
}

// Sizes and offset that the central record gives as 0xFFFFFFFF are in its zip64 extra field.
bool ReadZip64Extra(const uint8_t* extra, size_t length, ZipMember* m, bool wantSize, bool wantPacked,
                    bool wantOffset) {
    // With nothing saturated the extra field is not parsed at all, so a malformed one does not
    // fail the member.
    if (!wantSize && !wantPacked && !wantOffset)
        return true;
    for (size_t at = 0; at + 4 <= length;) {
        uint16_t id = Get16(extra + at), size = Get16(extra + at + 2);
        if (at + 4 + size > length)
            return false;
        if (id == 0x0001) {
            const uint8_t* v = extra + at + 4;
            // The field holds just the saturated values, in the fixed order size, packed size,
            // offset. With only the packed size and offset wanted, need is 16: the packed size is
            // at v and the offset at v + 8.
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
    // A value was saturated but no zip64 field supplies it, so the real one is unknown.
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
    // Starts one past the last possible position because the loop test decrements first: for a
    // 22-byte object `at` is 1 and offset 0 is the one tried.
    size_t at = tail - kEndSize + 1;
    bool found = false;
    while (at-- > 0) {
        // Searching backwards, a signature counts only if its comment length reaches exactly to
        // the end of the object. This passes over most chance matches inside a comment, and means
        // that an archive with bytes appended after its comment is NotZip.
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
    // One saturated field is enough to take all three values from the zip64 record.
    if (place.count == 0xFFFF || place.size == 0xFFFFFFFFu || place.offset == 0xFFFFFFFFu) {
        if (!ReadEnd64(source, endOffset, &place))
            return ZipDirectory::Corrupt;
    } else {
        if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != place.count) // split archives
            return ZipDirectory::Corrupt;
        // No overflow here: both values came from 32-bit fields and are added as 64-bit ones.
        if (place.offset + place.size > endOffset)
            return ZipDirectory::Corrupt;
    }
    // Checked before the directory is allocated. A record takes at least 46 bytes, so a directory
    // of 100 bytes can hold no more than 2, and a larger count is refused without parsing.
    if (place.size > kMaxZipDirectoryBytes || place.count > kMaxZipMembers ||
        place.count > place.size / kCentralSize)
        return ZipDirectory::Corrupt;

    std::vector<uint8_t> dir(static_cast<size_t>(place.size));
    if (!dir.empty() && !source.ReadAt(place.offset, dir.data(), dir.size()))
        return ZipDirectory::Corrupt;
    size_t pos = 0;
    for (uint64_t i = 0; i < place.count; ++i) {
        // pos never passes dir.size(), because each record's full length is checked before pos
        // moves on; the subtraction therefore cannot wrap.
        if (dir.size() - pos < kCentralSize || Get32(&dir[pos]) != kCentralSignature)
            return ZipDirectory::Corrupt;
        const uint8_t* c = &dir[pos];
        size_t nameLen = Get16(c + 28), extraLen = Get16(c + 30), commentLen = Get16(c + 32);
        size_t recordLen = kCentralSize + nameLen + extraLen + commentLen;
        if (dir.size() - pos < recordLen)
            return ZipDirectory::Corrupt;
        ZipMember m = CommonFields(c + 8);
        m.localOffset = Get32(c + 42);
        if (!ReadZip64Extra(c + kCentralSize + nameLen, extraLen, &m, m.size == 0xFFFFFFFFu,
                            m.compressedSize == 0xFFFFFFFFu, m.localOffset == 0xFFFFFFFFu))
            return ZipDirectory::Corrupt;
        m.name.assign(reinterpret_cast<const char*>(c + kCentralSize), nameLen);
        // A NUL would end the name early wherever it is used as a C string; "a\0b" becomes "a_b".
        std::replace(m.name.begin(), m.name.end(), '\0', '_');
        // Local headers come before the directory, so an offset at or past its start cannot be a
        // member's.
        if (m.localOffset >= place.offset)
            return ZipDirectory::Corrupt;
        members->push_back(std::move(m));
        pos += recordLen;
    }
    return ZipDirectory::Ok;
}

namespace {

constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr uint64_t kDecoderMemory = uint64_t{128} << 20;

// Returns null for stored members (method 0) as well as for unknown methods; the caller has to
// tell the two apart.
std::unique_ptr<Decoder> DecoderFor(const ZipMember& member) {
    switch (member.method) {
    case 8:
        return MakeInflater(false);
    case 12:
        return MakeBunzipper();
    case 14:
        // With an end marker (flag bit 1) the stream says where it ends; without one the size does.
        return MakeZipLzmaDecoder(member.flags & 0x0002 ? UINT64_MAX : member.size, kDecoderMemory);
    case 95:
        return MakeXzDecoder(kDecoderMemory);
    default:
        return nullptr;
    }
}

// The descriptor after a member whose sizes follow its data (its signature is optional).
bool ReadDescriptor(ByteSource& source, uint64_t at, bool zip64, ZipMember* member, uint64_t* end) {
    uint8_t d[24];
    size_t want = zip64 ? 24 : 16;
    // The inner min keeps the subtraction from wrapping when `at` lies past the end. Near the end
    // of the object n may be less than want, which is still enough if the signature is absent.
    size_t n = static_cast<size_t>(std::min<uint64_t>(want, source.Size() - std::min(source.Size(), at)));
    if (n < want - 4 || !source.ReadAt(at, d, n))
        return false;
    // The signature is looked for only when there is room for it and all the fields. With 14 bytes
    // left and 4-byte sizes, n is 14 rather than 16, so the CRC is read from the first byte.
    size_t skip = n == want && Get32(d) == kDescriptorSignature ? 4 : 0;
    if (n < skip + want - 4)
        return false;
    const uint8_t* f = d + skip;
    member->crc = Get32(f);
    member->compressedSize = zip64 ? Get64(f + 4) : Get32(f + 4);
    member->size = zip64 ? Get64(f + 12) : Get32(f + 8);
    *end = at + skip + want - 4;
    return true;
}

} // namespace

bool StartsWithLocalHeader(ByteSource& source) {
    uint8_t head[4];
    return source.Size() >= sizeof head && source.ReadAt(0, head, sizeof head) &&
           Get32(head) == kLocalSignature;
}

bool ReadLocalMember(ByteSource& source, uint64_t offset, ZipMember* member) {
    uint8_t local[kLocalSize];
    // The offset is compared first so that Size() - offset cannot wrap.
    if (offset > source.Size() || source.Size() - offset < kLocalSize ||
        !source.ReadAt(offset, local, kLocalSize) || Get32(local) != kLocalSignature)
        return false;
    ZipMember m = CommonFields(local + 6);
    m.localOffset = offset;
    size_t nameLen = Get16(local + 26), extraLen = Get16(local + 28);
    std::vector<uint8_t> rest(nameLen + extraLen);
    if (!rest.empty() && !source.ReadAt(offset + kLocalSize, rest.data(), rest.size()))
        return false;
    m.name.assign(reinterpret_cast<const char*>(rest.data()), nameLen);
    std::replace(m.name.begin(), m.name.end(), '\0', '_');
    bool wantSize = m.size == 0xFFFFFFFFu, wantPacked = m.compressedSize == 0xFFFFFFFFu;
    // The local zip64 field holds both sizes, the original first.
    if ((wantSize || wantPacked) && !ReadZip64Extra(rest.data() + nameLen, extraLen, &m, true, true, false))
        return false;
    // Saturated sizes in the header also decide how wide the descriptor's sizes are read later, 8
    // bytes instead of 4.
    m.zip64 = wantSize || wantPacked;
    m.sizesAfterData = (m.flags & 0x0008) != 0;
    *member = std::move(m);
    return true;
}

ZipMemberResult StreamZipMember(ByteSource& source, const ZipMember& member, const ChunkSink& sink,
                                uint64_t* dataEnd) {
    if (member.flags & 0x0001)
        return ZipMemberResult::Encrypted;
    std::unique_ptr<Decoder> decoder = DecoderFor(member);
    if (member.method != 0 && !decoder)
        return ZipMemberResult::Unsupported;
    if (member.method == 0 && member.sizesAfterData)
        return ZipMemberResult::Corrupt; // a stored member that does not say where it ends
    uint8_t local[kLocalSize];
    if (!source.ReadAt(member.localOffset, local, kLocalSize) || Get32(local) != kLocalSignature)
        return ZipMemberResult::Corrupt;
    // The lengths come from the local header, not the central record, because the two extra fields
    // may differ in length. A header at 0 with an 8-byte name and 28 bytes of extra puts the data
    // at 66.
    uint64_t data = member.localOffset + kLocalSize + Get16(local + 26) + Get16(local + 28);
    if (data > source.Size())
        return ZipMemberResult::Truncated;
    // What the object holds of the member's data; a cut member is read as far as it goes.
    const uint64_t available = source.Size() - data;
    // When the sizes follow the data, the decoder is offered the rest of the object and finds the
    // end itself; `cut` is then always false.
    const uint64_t declared = member.sizesAfterData ? available : member.compressedSize;
    const bool cut = declared > available;

    uint32_t crc = crc32(0L, Z_NULL, 0);
    if (member.method == 0) {
        if (member.compressedSize != member.size)
            return ZipMemberResult::Corrupt;
        std::vector<uint8_t> in(kChunk);
        uint64_t left = std::min(declared, available);
        uint64_t readAt = data;
        while (left > 0) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
            if (!source.ReadAt(readAt, in.data(), n))
                return ZipMemberResult::Truncated;
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            readAt += n;
            left -= n;
            // The third argument is the count of packed bytes consumed so far, which for a stored
            // member equals the bytes handed out.
            if (!sink(in.data(), n, readAt - data))
                return ZipMemberResult::Stopped;
        }
        if (cut)
            return ZipMemberResult::Truncated;
        // Set before the CRC is judged, so a caller can go on to the next header even after a
        // Corrupt member.
        if (dataEnd != nullptr)
            *dataEnd = readAt;
        return crc == member.crc ? ZipMemberResult::Ok : ZipMemberResult::Corrupt;
    }

    if (!decoder->Start())
        return ZipMemberResult::Corrupt;
    uint64_t produced = 0, end = 0;
    bool overflow = false;
    RunEnd ran = RunDecoder(
        *decoder, source, data, std::min(declared, available),
        [&](const uint8_t* out, size_t got, uint64_t packed) {
            // The piece that crosses the declared size is not passed to the sink. `overflow`
            // records that this check ended the run, since the decoder reports Stopped for it and
            // for a refusing sink alike. Without a declared size only the sink limits the output.
            produced += got;
            // More than the directory says: never unpack without bound.
            if (!member.sizesAfterData && produced > member.size)
                return !(overflow = true);
            crc = crc32(crc, out, static_cast<uInt>(got));
            return sink(out, got, packed);
        },
        &end);
    switch (ran) {
    case RunEnd::End:
        break;
    case RunEnd::InputEnded:
        return ZipMemberResult::Truncated;
    case RunEnd::Bad:
        return ZipMemberResult::Corrupt;
    case RunEnd::Memory:
        return ZipMemberResult::Unsupported;
    case RunEnd::Stopped:
        return overflow ? ZipMemberResult::Corrupt : ZipMemberResult::Stopped;
    }
    ZipMember found = member;
    if (member.sizesAfterData) {
        // Taken before ReadDescriptor, which moves `end` past the descriptor.
        const uint64_t packed = end - data;
        if (!ReadDescriptor(source, end, member.zip64, &found, &end))
            return ZipMemberResult::Truncated;
        if (found.compressedSize != packed)
            return ZipMemberResult::Corrupt;
    } else if (cut) {
        // The decoder finished, but the declared data runs past the end of the object, so the
        // member still counts as cut.
        return ZipMemberResult::Truncated;
    }
    if (dataEnd != nullptr)
        *dataEnd = end;
    // Catches output shorter than declared too; the check during decoding only sees an excess.
    // `found` holds the descriptor's values when there was one, otherwise the member's own.
    if (produced != found.size || crc != found.crc)
        return ZipMemberResult::Corrupt;
    return ZipMemberResult::Ok;
}

} // namespace txscan
