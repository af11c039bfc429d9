// Builds a small OLE2 compound file in memory for the tests: streams at its root and in a storage,
// in regular sectors or in the mini stream, as an office document holds its streams.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ole2test {

// Overwrites two bytes in place, low byte first. The string must already reach at + 2, since
// indexing does not grow it; Build allocates the whole file before its first call.
inline void Put16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& out, size_t at, uint32_t v) {
    Put16(out, at, static_cast<uint16_t>(v));
    Put16(out, at + 2, static_cast<uint16_t>(v >> 16));
}

// Chain and link markers. kFree and kNoStream share a value but serve different tables: unused
// sector slots, and absent directory links.
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFree = 0xFFFFFFFF;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Fills one 128-byte directory entry in a buffer that is already zeroed. Each name byte is widened
// to a 16-bit unit, and the name must stay within 31 characters so that it and its terminator end
// before the length field at 64.
inline void DirectoryEntry(std::string& out, size_t at, const std::string& name, uint8_t type, uint32_t child,
                           uint32_t start, uint64_t size) {
    for (size_t i = 0; i < name.size(); ++i)
        Put16(out, at + 2 * i, static_cast<unsigned char>(name[i]));
    // The length counts bytes and includes the terminating zero: "Root Entry" has 10 characters
    // and gives 22. An unused entry gives 0.
    Put16(out, at + 64, static_cast<uint16_t>(name.empty() ? 0 : 2 * (name.size() + 1)));
    out[at + 66] = static_cast<char>(type);
    out[at + 67] = 1; // black
    Put32(out, at + 68, kNoStream);
    Put32(out, at + 72, kNoStream);
    Put32(out, at + 76, child);
    Put32(out, at + 116, start);
    Put32(out, at + 120, static_cast<uint32_t>(size));
}

struct Stream {
    std::string name;
    std::string data;
};

// Streams at the root and in one storage below it (none when its name is empty); streams under
// 4096 bytes go in the mini stream, as the format has it.
inline std::string Build(const std::vector<Stream>& atRoot, const std::string& storage = "",
                         const std::vector<Stream>& inStorage = {}) {
    struct Entry {
        std::string name;
        uint8_t type;
        uint32_t child = kNoStream, right = kNoStream, start = kEndOfChain;
        uint64_t size = 0;
    };
    std::vector<Entry> entries{{"Root Entry", 5}};
    // Runs parallel to entries but without the root, so entry e belongs to streams[e - 1]; a null
    // pointer marks the storage. The pointers refer to the caller's vectors.
    std::vector<const Stream*> streams;
    // Links a list through right siblings only, in the order given. For two root streams, the
    // first becomes entry 1 and is stored in *first; the second becomes entry 2 and is set as the
    // right sibling of entry 1.
    auto siblings = [&](const std::vector<Stream>& list, uint32_t* first) {
        for (const Stream& st : list) {
            if (entries.size() > 1 && *first != kNoStream)
                entries.back().right = static_cast<uint32_t>(entries.size());
            else
                *first = static_cast<uint32_t>(entries.size());
            entries.push_back({st.name, 2});
            entries.back().size = st.data.size();
            streams.push_back(&st);
        }
    };
    uint32_t rootFirst = kNoStream;
    siblings(atRoot, &rootFirst);
    uint32_t storageId = kNoStream;
    if (!storage.empty()) {
        storageId = static_cast<uint32_t>(entries.size());
        // The storage joins the end of the root's sibling chain. This must come before its own
        // entry is added, while entries.back() is still the last root stream.
        if (rootFirst == kNoStream)
            rootFirst = storageId;
        else
            entries.back().right = storageId;
        entries.push_back({storage, 1});
        streams.push_back(nullptr);
        uint32_t first = kNoStream;
        siblings(inStorage, &first);
        // Reached by index, because adding the inner streams may have moved the vector's elements.
        entries[storageId].child = first;
    }
    entries[0].child = rootFirst;
    // Sectors: 0 the FAT, then the directory, the mini FAT, the mini stream, the large streams.
    std::string mini;
    std::vector<uint32_t> miniFat;
    std::vector<std::pair<uint32_t, const std::string*>> large;
    for (size_t e = 1; e < entries.size(); ++e) {
        const Stream* st = streams[e - 1];
        if (st == nullptr)
            continue;
        if (st->data.size() < 4096) {
            // A stream of 100 bytes takes 2 units; if it is the first, its mini FAT slots are 1
            // and end of chain. An empty stream takes none and starts at end of chain.
            const uint32_t units = static_cast<uint32_t>((st->data.size() + 63) / 64);
            entries[e].start = units == 0 ? kEndOfChain : static_cast<uint32_t>(miniFat.size());
            for (uint32_t u = 0; u < units; ++u)
                miniFat.push_back(u + 1 < units ? static_cast<uint32_t>(miniFat.size() + 1) : kEndOfChain);
            std::string padded = st->data;
            // Padding keeps the next stream on a unit boundary, so unit n lies at byte 64 * n of
            // the mini stream.
            padded.resize(units * 64, '\0');
            mini += padded;
        } else {
            large.push_back({static_cast<uint32_t>(e), &st->data});
        }
    }
    // One 512-byte sector holds 128 four-byte slots, which limits the mini stream to 8192 bytes.
    if (miniFat.size() > 128)
        throw std::runtime_error("mini stream too large for one mini FAT sector");
    std::vector<uint32_t> fat{0xFFFFFFFD};
    // Reserves consecutive sectors and returns the first. The order of the calls below therefore
    // fixes the file's layout.
    auto chain = [&](size_t sectors) {
        const uint32_t first = static_cast<uint32_t>(fat.size());
        for (size_t s = 0; s < sectors; ++s)
            fat.push_back(s + 1 < sectors ? static_cast<uint32_t>(fat.size() + 1) : kEndOfChain);
        return first;
    };
    const uint32_t dirStart = chain((entries.size() + 3) / 4);
    const uint32_t miniFatStart = miniFat.empty() ? kEndOfChain : chain(1);
    if (!mini.empty()) {
        // The root entry's start and size describe the mini stream itself.
        entries[0].start = chain((mini.size() + 511) / 512);
        entries[0].size = mini.size();
    }
    for (auto& [e, data] : large)
        entries[e].start = chain((data->size() + 511) / 512);
    if (fat.size() > 128)
        throw std::runtime_error("streams too large for one FAT sector");
    std::string out(512 * (1 + fat.size()), '\0');
    static const unsigned char magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    out.replace(0, 8, reinterpret_cast<const char*>(magic), 8);
    Put16(out, 24, 0x003E);
    Put16(out, 26, 0x0003);
    Put16(out, 28, 0xFFFE);
    Put16(out, 30, 9); // 512-byte sectors
    Put16(out, 32, 6); // 64-byte mini sectors
    Put32(out, 44, 1); // one FAT sector
    Put32(out, 48, dirStart);
    Put32(out, 56, 4096);
    Put32(out, 60, miniFatStart);
    Put32(out, 64, miniFat.empty() ? 0 : 1);
    Put32(out, 68, kEndOfChain);
    // The header's list of FAT sectors: slot 0 names sector 0, the rest are free.
    for (size_t i = 0; i < 109; ++i)
        Put32(out, 76 + 4 * i, i == 0 ? 0 : kFree);
    // The 512-byte header precedes sector 0, so sector 0 is at 512 and sector 1 at 1024.
    auto sector = [](uint32_t s) { return 512 * (size_t{s} + 1); };
    for (size_t i = 0; i < 128; ++i)
        Put32(out, sector(0) + 4 * i, i < fat.size() ? fat[i] : kFree);
    // Rounds up to whole sectors of four entries. Spare entries are written out, because links
    // left at zero would point to the root entry.
    for (size_t e = 0; e < (entries.size() + 3) / 4 * 4; ++e) {
        const size_t at = sector(dirStart) + 128 * e;
        if (e >= entries.size()) {
            DirectoryEntry(out, at, "", 0, kNoStream, 0, 0);
            continue;
        }
        DirectoryEntry(out, at, entries[e].name, entries[e].type, entries[e].child, entries[e].start,
                       entries[e].size);
        // Must follow DirectoryEntry, which sets this link to none.
        Put32(out, at + 72, entries[e].right);
    }
    if (!miniFat.empty())
        for (size_t i = 0; i < 128; ++i)
            Put32(out, sector(miniFatStart) + 4 * i, i < miniFat.size() ? miniFat[i] : kFree);
    if (!mini.empty())
        out.replace(sector(entries[0].start), mini.size(), mini);
    // Replaces exactly as many bytes as it inserts, so the file keeps its size and the tail of the
    // last sector stays zero.
    for (auto& [e, data] : large)
        out.replace(sector(entries[e].start), data->size(), *data);
    return out;
}

} // namespace ole2test
