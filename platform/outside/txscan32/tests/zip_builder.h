// Builds small zip archives in memory for the tests: stored or deflated members, and the damage
// the walker must survive (encryption flag, unknown method, wrong CRC); members whose sizes follow
// their data; and members of any size given already packed (zip64 above 4 GiB).
#pragma once
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ziptest {

struct Member {
    std::string name;
    std::string data;
    uint16_t method = 8; // 0 stored, 8 deflated, anything else is written stored under that number
    bool encrypted = false;
    bool wrongCrc = false;
    bool descriptor = false; // sizes and CRC in a descriptor after the data, zero in the local header
};

// A member as it is written: its packed bytes with the size and CRC of what they unpack to.
struct Packed {
    std::string name;
    std::string packed;
    uint64_t size = 0;
    uint32_t crc = 0;
    uint16_t method = 8;
    uint16_t flags = 0;
};

inline void Put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
inline void Put32(std::string& out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}
inline void Put64(std::string& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

inline std::string Deflate(const std::string& data) {
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// `mebibytes` MiB of zeros deflated, made without deflating them all: after the first MiB, each
// further MiB of zeros deflates (with a sync flush) to the same bytes, so the stream is the first
// piece, that one repeated, and the last.  A 10 GiB member packs to about 10 MB.
inline Packed ZerosMember(const std::string& name, uint64_t mebibytes) {
    if (mebibytes < 3)
        throw std::runtime_error("ZerosMember: at least 3 MiB");
    const std::string zeros(1 << 20, '\0');
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    auto piece = [&](int flush) {
        std::string out(deflateBound(&zs, zeros.size()) + 64, '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        zs.avail_in = static_cast<uInt>(zeros.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, flush);
        out.resize(out.size() - zs.avail_out);
        return out;
    };
    const std::string first = piece(Z_SYNC_FLUSH), middle = piece(Z_SYNC_FLUSH), again = piece(Z_SYNC_FLUSH);
    if (again != middle)
        throw std::runtime_error("ZerosMember: deflate pieces differ");
    const std::string last = piece(Z_FINISH);
    deflateEnd(&zs);
    Packed m{name, first, mebibytes << 20, 0, 8, 0};
    m.packed.reserve(first.size() + middle.size() * (mebibytes - 2) + last.size());
    for (uint64_t i = 0; i < mebibytes - 3; ++i)
        m.packed += middle;
    m.packed += middle + last;
    const uLong oneCrc =
        crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    uLong crc = 0;
    for (uint64_t i = 0; i < mebibytes; ++i)
        crc = crc32_combine64(crc, oneCrc, zeros.size());
    m.crc = static_cast<uint32_t>(crc);
    return m;
}

inline Packed Pack(const Member& m) {
    Packed p{m.name, m.method == 8 ? Deflate(m.data) : m.data, m.data.size(), 0, m.method, 0};
    p.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    if (m.wrongCrc)
        p.crc ^= 0x5A5A5A5A;
    p.flags = static_cast<uint16_t>((m.encrypted ? 1 : 0) | (m.descriptor ? 8 : 0));
    return p;
}

// Sizes at or above 4 GiB go in zip64 fields, and then the archive ends with the zip64 records.
inline std::string Write(const std::vector<Packed>& members) {
    std::string out, central;
    bool anyZip64 = false;
    for (const Packed& m : members) {
        const bool zip64 = m.size >= 0xFFFFFFFFu || m.packed.size() >= 0xFFFFFFFFu;
        const bool descriptor = (m.flags & 8) != 0;
        anyZip64 = anyZip64 || zip64;
        const uint64_t offset = out.size();
        std::string localExtra;
        if (zip64) {
            Put16(localExtra, 1);
            Put16(localExtra, 16);
            Put64(localExtra, m.size);
            Put64(localExtra, m.packed.size());
        }
        Put32(out, 0x04034b50);
        Put16(out, zip64 ? 45 : 20);
        Put16(out, m.flags);
        Put16(out, m.method);
        Put32(out, 0); // time and date
        Put32(out, descriptor ? 0 : m.crc);
        Put32(out, descriptor ? 0 : zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(m.packed.size()));
        Put32(out, descriptor ? 0 : zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(m.size));
        Put16(out, static_cast<uint16_t>(m.name.size()));
        Put16(out, static_cast<uint16_t>(localExtra.size()));
        out += m.name + localExtra + m.packed;
        if (descriptor) {
            Put32(out, 0x08074b50);
            Put32(out, m.crc);
            Put32(out, static_cast<uint32_t>(m.packed.size()));
            Put32(out, static_cast<uint32_t>(m.size));
        }

        std::string extra;
        if (zip64) {
            Put16(extra, 1);
            Put16(extra, 24);
            Put64(extra, m.size);
            Put64(extra, m.packed.size());
            Put64(extra, offset);
        }
        Put32(central, 0x02014b50);
        Put16(central, zip64 ? 45 : 20);
        Put16(central, zip64 ? 45 : 20);
        Put16(central, m.flags);
        Put16(central, m.method);
        Put32(central, 0);
        Put32(central, m.crc);
        Put32(central, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(m.packed.size()));
        Put32(central, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(m.size));
        Put16(central, static_cast<uint16_t>(m.name.size()));
        Put16(central, static_cast<uint16_t>(extra.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, 0);
        Put32(central, zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(offset));
        central += m.name + extra;
    }
    const uint64_t dirOffset = out.size();
    out += central;
    if (anyZip64) {
        const uint64_t end64 = out.size();
        Put32(out, 0x06064b50);
        Put64(out, 44);
        Put16(out, 45);
        Put16(out, 45);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, members.size());
        Put64(out, members.size());
        Put64(out, central.size());
        Put64(out, dirOffset);
        Put32(out, 0x07064b50);
        Put32(out, 0);
        Put64(out, end64);
        Put32(out, 1);
    }
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, anyZip64 ? 0xFFFF : static_cast<uint16_t>(members.size()));
    Put16(out, anyZip64 ? 0xFFFF : static_cast<uint16_t>(members.size()));
    Put32(out, anyZip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(central.size()));
    Put32(out, anyZip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dirOffset));
    Put16(out, 0);
    return out;
}

inline std::string Build(const std::vector<Member>& members) {
    std::vector<Packed> packed;
    for (const Member& m : members)
        packed.push_back(Pack(m));
    return Write(packed);
}

} // namespace ziptest
