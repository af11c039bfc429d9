/*
 * Walks the headers of an archive in memory, without unpacking it, to tell a whole one from a cut
 * or damaged one. ContainerReason picks the walker by the library's type name, and the walker
 * stops at the first problem with a truncated or corrupt reason, or returns 0. Positions are held
 * in 64 bits and checked against the end before the bytes there are read, so that a hostile length
 * cannot wrap a subtraction. CheckedMembers runs the arj walk again to collect what its file
 * headers declare.
 */
#include "containercheck.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include "littleendian.h"
#include "txscan32.h"

namespace txscan {
namespace {

// An unsigned number in `len` characters of the given base, spaces and NULs around it allowed;
// false when anything else is there.
bool ReadNumber(const uint8_t* p, size_t len, int base, uint64_t* value) {
    // Tar and cpio fields may be padded on either side: "000644 " in base 8 gives 420. A field
    // with no digit at all returns false, so a blank is not taken for zero.
    size_t i = 0;
    while (i < len && (p[i] == ' ' || p[i] == 0))
        ++i;
    uint64_t v = 0;
    bool any = false;
    for (; i < len; ++i) {
        int digit;
        if (p[i] >= '0' && p[i] <= '9')
            digit = p[i] - '0';
        else if (base == 16 && p[i] >= 'a' && p[i] <= 'f')
            digit = p[i] - 'a' + 10;
        else if (base == 16 && p[i] >= 'A' && p[i] <= 'F')
            digit = p[i] - 'A' + 10;
        else
            break;
        // With v at most UINT64_MAX >> 4, multiplying by 16 and adding 15 still fits in 64 bits.
        // The digit test turns away 8 and 9 in octal.
        if (digit >= base || v > (UINT64_MAX >> 4))
            return false;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        any = true;
    }
    for (; i < len; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    *value = v;
    return any;
}

// ---- tar: 512-byte headers with their checksums, the data after each, two zero blocks at the end.
uint16_t TarReason(const uint8_t* data, size_t size) {
    // pos stays a multiple of 512 and never passes size, so size - pos cannot wrap. Data that ends
    // without a zero block is truncated, empty data included.
    constexpr size_t kBlock = 512;
    for (uint64_t pos = 0;;) {
        if (size - pos < kBlock)
            return AV_SCANERR_TRUNCATED; // no end blocks: the archive was cut
        const uint8_t* h = data + pos;
        bool zero = true;
        for (size_t i = 0; i < kBlock && zero; ++i)
            zero = h[i] == 0;
        // The first all-zero block ends the walk; what follows it is not looked at. The test must
        // precede the checksum, since a zero block has no digits in its checksum field and would
        // read as corrupt.
        if (zero)
            return 0;
        uint64_t stored = 0;
        if (!ReadNumber(h + 148, 8, 8, &stored))
            return AV_SCANERR_CORRUPT;
        uint64_t sum = 0;
        int64_t signedSum = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            // The checksum is defined with its own eight bytes taken as spaces, so they add 8 * 32
            // = 256 whatever they hold.
            uint8_t c = i >= 148 && i < 156 ? ' ' : h[i];
            sum += c;
            // Some old tar programs summed signed chars, so either sum is accepted. They differ by
            // 256 for each byte of 0x80 or more, as in names that are not ASCII.
            signedSum += static_cast<int8_t>(c);
        }
        if (stored != sum && static_cast<int64_t>(stored) != signedSum)
            return AV_SCANERR_CORRUPT;
        uint64_t length = 0;
        if (h[124] & 0x80) { // base-256, for members of 8 GiB and more
            for (size_t i = 125; i < 136; ++i)
                length = length << 8 | h[i];
        } else if (!ReadNumber(h + 124, 12, 8, &length)) {
            return AV_SCANERR_CORRUPT;
        }
        if (h[156] == '1' || h[156] == '2')
            length = 0; // links carry no data
        // Data fills whole blocks: 513 bytes take 2, and pos moves on by 3 * 512 = 1536 with the
        // header.
        uint64_t blocks = length / kBlock + (length % kBlock != 0);
        // At least one block is left here, so the subtraction of the header's block cannot wrap.
        // Comparing in blocks also avoids multiplying a huge declared length.
        if (blocks > (size - pos) / kBlock - 1)
            return AV_SCANERR_TRUNCATED;
        pos += kBlock * (blocks + 1);
    }
}

// ---- cab: the declared size, the folders' data blocks with their checksums, the file entries.
uint32_t CabChecksum(const uint8_t* p, size_t n, uint32_t seed) {
    uint32_t sum = seed;
    for (; n >= 4; n -= 4, p += 4)
        sum ^= Get32(p);
    // The last one to three bytes are joined with the first one highest, unlike the little-endian
    // words before them: 01 02 03 gives 0x010203. The seed lets one checksum run over separate
    // ranges.
    uint32_t rest = 0;
    switch (n) {
    case 3:
        rest |= static_cast<uint32_t>(*p++) << 16;
        [[fallthrough]];
    case 2:
        rest |= static_cast<uint32_t>(*p++) << 8;
        [[fallthrough]];
    case 1:
        rest |= *p;
        break;
    default:
        break;
    }
    return sum ^ rest;
}

// Past a NUL-terminated text at *pos; false when it does not end inside the cabinet.
bool SkipText(const uint8_t* data, size_t size, uint64_t* pos) {
    const void* end = *pos < size ? std::memchr(data + *pos, 0, size - *pos) : nullptr;
    if (end == nullptr)
        return false;
    *pos = static_cast<uint64_t>(static_cast<const uint8_t*>(end) - data) + 1;
    return true;
}

// Walks the fixed header, the optional reserve and link texts, the folders with their data blocks,
// then the file entries. Every later bound is the declared cabinet size, not the buffer's, so
// bytes after the cabinet are allowed but nothing inside may point to them.
uint16_t CabReason(const uint8_t* data, size_t size) {
    if (size < 36)
        return AV_SCANERR_TRUNCATED;
    const uint32_t cabinet = Get32(data + 8), filesAt = Get32(data + 16);
    const uint16_t folders = Get16(data + 26), files = Get16(data + 28), flags = Get16(data + 30);
    if (cabinet > size)
        return AV_SCANERR_TRUNCATED;
    uint64_t pos = 36;
    size_t folderReserve = 0, dataReserve = 0;
    // This flag adds a 4-byte reserve head and a header reserve: with 20 reserved bytes the next
    // part starts at 36 + 4 + 20 = 60. The other two sizes widen every folder entry and every data
    // block head, so missing them would put the walk out of step.
    if (flags & 0x0004) {
        if (pos + 4 > cabinet)
            return AV_SCANERR_CORRUPT;
        pos += 4 + Get16(data + 36);
        folderReserve = data[38];
        dataReserve = data[39];
    }
    // Bit 0 stands for a previous cabinet and bit 1 for a next one; each brings two texts, in that
    // order.
    for (int link = 0; link < 2; ++link)
        if (flags & (1 << link)) // the previous and next cabinets' names and disks
            if (!SkipText(data, cabinet, &pos) || !SkipText(data, cabinet, &pos))
                return AV_SCANERR_CORRUPT;
    for (uint16_t f = 0; f < folders; ++f, pos += 8 + folderReserve) {
        if (pos + 8 + folderReserve > cabinet)
            return AV_SCANERR_CORRUPT;
        // A folder entry holds the offset of its first data block and the number of blocks, which
        // lie one behind the other.
        uint64_t block = Get32(data + pos);
        for (uint16_t b = 0, blocks = Get16(data + pos + 4); b < blocks; ++b) {
            if (block + 8 + dataReserve > cabinet)
                return AV_SCANERR_CORRUPT;
            const uint8_t* d = data + block;
            const uint16_t packed = Get16(d + 4);
            const uint64_t payload = block + 8 + dataReserve;
            if (payload + packed > cabinet)
                return AV_SCANERR_CORRUPT;
            // Zero means that the block carries no checksum. Otherwise the payload is summed first
            // and its result seeds the sum over the two size fields and the reserve; the stored
            // checksum itself is left out.
            const uint32_t stored = Get32(d);
            if (stored != 0 &&
                stored != CabChecksum(d + 4, 4 + dataReserve, CabChecksum(data + payload, packed, 0)))
                return AV_SCANERR_CORRUPT;
            block = payload + packed;
        }
    }
    pos = filesAt;
    for (uint16_t f = 0; f < files; ++f) {
        if (pos + 16 > cabinet)
            return AV_SCANERR_CORRUPT;
        uint16_t folder = Get16(data + pos + 8);
        // Indexes from 0xFFFD up mark files continued from or into a neighbouring cabinet, so they
        // name no folder of this one.
        if (folder >= folders && folder < 0xFFFD)
            return AV_SCANERR_CORRUPT;
        pos += 16;
        if (!SkipText(data, cabinet, &pos))
            return AV_SCANERR_CORRUPT;
    }
    return 0;
}

// ---- arj: headers, each with the CRC-32 of its basic part, the data after each file header, and the
// end header.  The file headers' names, sizes and CRC-32 of the data go to *members when asked.
uint16_t ArjWalk(const uint8_t* data, size_t size, std::vector<ExpectedMember>* members) {
    // The limit is the largest basic header arj allows; the lower bound of 30 keeps the fixed
    // fields read below, up to h + 23, inside the checked header.
    constexpr size_t kMaxBasic = 2600;
    for (uint64_t pos = 0;;) {
        if (size - pos < 4)
            return AV_SCANERR_TRUNCATED;
        if (data[pos] != 0x60 || data[pos + 1] != 0xEA)
            return AV_SCANERR_CORRUPT;
        const size_t basic = Get16(data + pos + 2);
        if (basic == 0)
            return 0; // the end of the archive
        if (basic > kMaxBasic || basic < 30)
            return AV_SCANERR_CORRUPT;
        const uint64_t at = pos + 4;
        if (size - at < basic + 4)
            return AV_SCANERR_TRUNCATED;
        const uint8_t* h = data + at;
        if (crc32(0, h, static_cast<uInt>(basic)) != Get32(h + basic))
            return AV_SCANERR_CORRUPT;
        // The first header describes the archive itself and has no data behind it, so its packed
        // size is not read and it yields no member.
        const bool main = pos == 0;
        const uint64_t packed = main ? 0 : Get32(h + 12);
        // h[0] is the length of the fixed part, where the name starts. It must lie inside the
        // basic header; a name without its NUL is cut at the header's end.
        if (!main && members != nullptr && h[6] <= 1 && h[0] < basic) { // a binary or text file
            const uint8_t* name = h + h[0];
            const void* end = std::memchr(name, 0, basic - h[0]);
            size_t length = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - name) : basic - h[0];
            // The member is added before its data is known to be present, so a cut archive still
            // lists the member it was cut in.
            members->push_back(
                {std::string(reinterpret_cast<const char*>(name), length), Get32(h + 16), Get32(h + 20)});
        }
        pos = at + basic + 4;
        for (;;) { // extended headers, each with its CRC-32
            if (size - pos < 2)
                return AV_SCANERR_TRUNCATED;
            const size_t extended = Get16(data + pos);
            pos += 2;
            if (extended == 0)
                break;
            if (size - pos < extended + 4)
                return AV_SCANERR_TRUNCATED;
            if (crc32(0, data + pos, static_cast<uInt>(extended)) != Get32(data + pos + extended))
                return AV_SCANERR_CORRUPT;
            pos += extended + 4;
        }
        // Only the extent of the packed data is checked here; its CRC-32 covers the unpacked bytes
        // and is left to whoever uses the members.
        if (packed > size - pos)
            return AV_SCANERR_TRUNCATED;
        pos += packed;
    }
}

// ---- cpio: the ASCII forms (newc, its checksummed variant, odc) and the binary one, to the trailer.
uint16_t CpioAsciiReason(const uint8_t* data, size_t size) {
    for (uint64_t pos = 0;;) {
        if (size - pos < 6)
            return AV_SCANERR_TRUNCATED;
        const uint8_t* h = data + pos;
        const bool odc = std::memcmp(h, "070707", 6) == 0;
        const bool crc = std::memcmp(h, "070702", 6) == 0;
        if (!odc && !crc && std::memcmp(h, "070701", 6) != 0)
            return AV_SCANERR_CORRUPT;
        // Odc has a 76-byte head with octal fields, the other two a 110-byte head with hexadecimal
        // ones.
        const size_t head = odc ? 76 : 110;
        if (size - pos < head)
            return AV_SCANERR_TRUNCATED;
        uint64_t nameLen = 0, length = 0, check = 0;
        bool read = odc ? ReadNumber(h + 59, 6, 8, &nameLen) && ReadNumber(h + 65, 11, 8, &length)
                        : ReadNumber(h + 94, 8, 16, &nameLen) && ReadNumber(h + 54, 8, 16, &length) &&
                              ReadNumber(h + 102, 8, 16, &check);
        // The name length counts its NUL, so zero is invalid and would wrap in nameLen - 1 below.
        if (!read || nameLen == 0)
            return AV_SCANERR_CORRUPT;
        const size_t align = odc ? 1 : 4;
        // Padding is reckoned from the archive's start, for odc with no effect. With a head at 0
        // and a name of 11 bytes, the data starts at 121 rounded up to 124; 5 bytes of data then
        // put the next head at 132.
        auto pad = [&](uint64_t n) { return (n + align - 1) / align * align; };
        if (nameLen > size - pos - head)
            return AV_SCANERR_TRUNCATED;
        const std::string name(reinterpret_cast<const char*>(h + head), static_cast<size_t>(nameLen - 1));
        uint64_t body = pad(pos + head + nameLen);
        if (name == "TRAILER!!!")
            return 0;
        // The padded start may lie past the end, so it is tested first; otherwise size - body
        // would wrap.
        if (body > size || length > size - body)
            return AV_SCANERR_TRUNCATED;
        if (crc) {
            // The 070702 form stores a plain sum of the data bytes, kept to 32 bits, not a CRC.
            uint32_t sum = 0;
            for (uint64_t i = 0; i < length; ++i)
                sum += data[body + i];
            if (sum != check)
                return AV_SCANERR_CORRUPT;
        }
        pos = pad(body + length);
        if (pos > size)
            return AV_SCANERR_TRUNCATED;
    }
}

// The caller ensures two bytes for the first read. The magic read as little-endian settles the
// byte order for all heads; if it does not match, big-endian is assumed and the loop's own magic
// test decides.
uint16_t CpioBinaryReason(const uint8_t* data, size_t size) {
    const bool little = Get16(data) == 070707;
    auto get16 = [&](const uint8_t* p) {
        return little ? Get16(p) : static_cast<uint16_t>(p[0] << 8 | p[1]);
    };
    for (uint64_t pos = 0;;) {
        // A member's pad byte may lie past the end of a cut archive.
        if (pos > size || size - pos < 26)
            return AV_SCANERR_TRUNCATED;
        const uint8_t* h = data + pos;
        if (get16(h) != 070707)
            return AV_SCANERR_CORRUPT;
        const uint64_t nameLen = get16(h + 20);
        // The size is two 16-bit words with the high one first in either byte order: words 1 and 2
        // mean 65538 bytes.
        const uint64_t length = static_cast<uint64_t>(get16(h + 22)) << 16 | get16(h + 24);
        if (nameLen == 0)
            return AV_SCANERR_CORRUPT;
        if (nameLen > size - pos - 26)
            return AV_SCANERR_TRUNCATED;
        const std::string name(reinterpret_cast<const char*>(h + 26), static_cast<size_t>(nameLen - 1));
        if (name == "TRAILER!!!")
            return 0;
        // Name and data are each padded to an even length: a name of 11 bytes after the 26-byte
        // head puts the data at 38.
        uint64_t body = pos + 26 + nameLen + (nameLen & 1);
        if (body > size || length > size - body)
            return AV_SCANERR_TRUNCATED;
        pos = body + length + (length & 1);
    }
}

// ---- ISO 9660: the primary volume descriptor says how large the volume is.  The library finds an
// image in what it takes for plain binary data, so any such data is looked at for one.
uint16_t IsoReason(const uint8_t* data, size_t size) {
    constexpr size_t kDescriptor = 0x8000, kDescriptorSize = 2048;
    // Most binary data is no image, so a missing descriptor is no fault and gives 0; only a
    // descriptor that is there can show a cut.
    if (size < kDescriptor + 6 || data[kDescriptor] != 1 ||
        std::memcmp(data + kDescriptor + 1, "CD001", 5) != 0)
        return 0;
    if (size < kDescriptor + kDescriptorSize)
        return AV_SCANERR_TRUNCATED;
    const uint8_t* d = data + kDescriptor;
    const uint64_t blocks = Get32(d + 80), blockSize = Get16(d + 128);
    // 1000 blocks of 2048 bytes need 2048000 bytes. The product of a 32-bit and a 16-bit number
    // cannot overflow 64 bits.
    return blocks * blockSize > size ? AV_SCANERR_TRUNCATED : 0;
}

} // namespace

uint16_t ContainerReason(const char* type, const uint8_t* data, size_t size) {
    if (type == nullptr || data == nullptr)
        return 0;
    const std::string t(type);
    if (t == "CL_TYPE_POSIX_TAR" || t == "CL_TYPE_OLD_TAR")
        return TarReason(data, size);
    if (t == "CL_TYPE_MSCAB")
        return CabReason(data, size);
    if (t == "CL_TYPE_ARJ")
        return ArjWalk(data, size, nullptr);
    // Must come before the prefix test below, which would match this name too and send the binary
    // form to the ASCII walker.
    if (t == "CL_TYPE_CPIO_OLD")
        return size >= 2 ? CpioBinaryReason(data, size) : uint16_t{AV_SCANERR_TRUNCATED};
    if (t.rfind("CL_TYPE_CPIO_", 0) == 0)
        return CpioAsciiReason(data, size);
    if (t == "CL_TYPE_ISO9660" || t == "CL_TYPE_BINARY_DATA")
        return IsoReason(data, size);
    return 0;
}

} // namespace txscan

namespace txscan {

// The walk's reason is dropped here: members found before the damage are still returned, and
// ContainerReason reports the damage itself.
std::vector<ExpectedMember> CheckedMembers(const char* type, const uint8_t* data, size_t size) {
    std::vector<ExpectedMember> members;
    if (type != nullptr && data != nullptr && std::strcmp(type, "CL_TYPE_ARJ") == 0)
        ArjWalk(data, size, &members);
    return members;
}

} // namespace txscan
