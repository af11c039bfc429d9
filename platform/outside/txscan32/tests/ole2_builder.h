// Builds a small OLE2 compound file in memory for the tests: one stream in regular sectors (at least
// 4096 bytes, so no mini stream is needed), as an office document holds its streams.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ole2test {

inline void Put16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& out, size_t at, uint32_t v) {
    Put16(out, at, static_cast<uint16_t>(v));
    Put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFree = 0xFFFFFFFF;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

inline void DirectoryEntry(std::string& out, size_t at, const std::string& name, uint8_t type, uint32_t child,
                           uint32_t start, uint64_t size) {
    for (size_t i = 0; i < name.size(); ++i)
        Put16(out, at + 2 * i, static_cast<unsigned char>(name[i]));
    Put16(out, at + 64, static_cast<uint16_t>(name.empty() ? 0 : 2 * (name.size() + 1)));
    out[at + 66] = static_cast<char>(type);
    out[at + 67] = 1; // black
    Put32(out, at + 68, kNoStream);
    Put32(out, at + 72, kNoStream);
    Put32(out, at + 76, child);
    Put32(out, at + 116, start);
    Put32(out, at + 120, static_cast<uint32_t>(size));
}

inline std::string Build(const std::string& streamName, std::string data) {
    if (data.size() < 4096)
        data.resize(4096, ' ');
    const size_t sectors = (data.size() + 511) / 512;
    if (sectors > 125)
        throw std::runtime_error("stream too large for one FAT sector");
    std::string out(512 * (3 + sectors), '\0');
    static const unsigned char magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    out.replace(0, 8, reinterpret_cast<const char*>(magic), 8);
    Put16(out, 24, 0x003E);
    Put16(out, 26, 0x0003);
    Put16(out, 28, 0xFFFE);
    Put16(out, 30, 9); // 512-byte sectors
    Put16(out, 32, 6); // 64-byte mini sectors
    Put32(out, 44, 1); // one FAT sector
    Put32(out, 48, 1); // the directory in sector 1
    Put32(out, 56, 4096);
    Put32(out, 60, kEndOfChain);
    Put32(out, 68, kEndOfChain);
    for (size_t i = 0; i < 109; ++i)
        Put32(out, 76 + 4 * i, i == 0 ? 0 : kFree);
    // Sector n starts at 512 (n + 1).  Sector 0: the FAT; 1: the directory; 2...: the stream.
    const size_t fat = 512;
    for (size_t i = 0; i < 128; ++i)
        Put32(out, fat + 4 * i, kFree);
    Put32(out, fat, 0xFFFFFFFD);
    Put32(out, fat + 4, kEndOfChain);
    for (size_t s = 0; s < sectors; ++s)
        Put32(out, fat + 4 * (2 + s), s + 1 < sectors ? static_cast<uint32_t>(3 + s) : kEndOfChain);
    const size_t dir = 1024;
    DirectoryEntry(out, dir, "Root Entry", 5, 1, kEndOfChain, 0);
    DirectoryEntry(out, dir + 128, streamName, 2, kNoStream, 2, data.size());
    for (size_t e = 2; e < 4; ++e)
        DirectoryEntry(out, dir + 128 * e, "", 0, kNoStream, 0, 0);
    out.replace(1536, data.size(), data);
    return out;
}

} // namespace ole2test
