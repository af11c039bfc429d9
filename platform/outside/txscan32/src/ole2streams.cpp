// A reader of the compound file's sector tables and directory, bounded at every step: chains are
// followed at most as many steps as the file has sectors, and the directory tree is walked with a
// visited mark, so damaged tables give no stream rather than a loop.
#include "ole2streams.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include "littleendian.h"
#include "plutf/utf.h"

namespace txscan {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoEntry = 0xFFFFFFFF;
constexpr size_t kEntrySize = 128;
// Steps to a sibling count as well as steps into a storage, so this bounds the recursion itself
// and not just how deep storages nest.
constexpr int kMaxDepth = 32;
const uint8_t kMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

class CompoundFile {
  public:
    CompoundFile(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // The order matters: the sector table comes first because the directory, the mini table and
    // the mini stream are all chains in it, and the directory must be there before entry 0 can be
    // read. When it returns false the object must not be used.
    bool Open() {
        if (m_size < 512 || std::memcmp(m_data, kMagic, sizeof kMagic) != 0)
            return false;
        const uint16_t shift = Get16(m_data + 30), miniShift = Get16(m_data + 32);
        // The shifts give sectors of 512 or 4096 bytes and mini sectors of 64.
        if ((shift != 9 && shift != 12) || miniShift != 6)
            return false;
        m_sector = size_t{1} << shift;
        m_sectors = m_size / m_sector; // the header takes the place of one
        m_budget = 2 * uint64_t{m_size};
        m_miniCutoff = Get32(m_data + 56);
        if (!ReadFat())
            return false;
        std::string dir;
        if (!Chain(m_fat, Get32(m_data + 48), m_sector, &dir, [&](uint32_t s) { return SectorAt(s); }))
            return false;
        m_directory.assign(dir.begin(), dir.end());
        // Entry 0 has to be the root storage, type 5. Streams relies on this check when it reads
        // the entry without looking at the count.
        if (m_directory.size() < kEntrySize || Type(0) != 5)
            return false;
        // The mini stream is the root's content; its table is a chain of regular sectors.
        std::string miniFat;
        if (Get32(m_data + 60) != kEndOfChain &&
            !Chain(m_fat, Get32(m_data + 60), m_sector, &miniFat, [&](uint32_t s) { return SectorAt(s); }))
            return false;
        for (size_t i = 0; i + 4 <= miniFat.size(); i += 4)
            m_miniFat.push_back(Get32(reinterpret_cast<const uint8_t*>(miniFat.data() + i)));
        // A broken mini stream does not fail the file: it is emptied, the small streams are then
        // dropped one by one in AddStream, and the large ones can still be read.
        if (Start(0) != kEndOfChain &&
            !Chain(m_fat, Start(0), m_sector, &m_mini, [&](uint32_t s) { return SectorAt(s); }))
            m_mini.clear();
        return true;
    }

    std::vector<Ole2Stream> Streams() {
        std::vector<Ole2Stream> out;
        std::vector<bool> seen(EntryCount(), false);
        // Siblings form a binary tree: the left link is walked, then the entry itself, then the
        // right link. A storage passes its own path down to its children, so stream "dir" in
        // storage "VBA" comes out as "VBA\dir".
        std::function<void(uint32_t, const std::string&, int)> walk =
            [&](uint32_t id, const std::string& prefix, int depth) {
                // The mark for no entry, 0xFFFFFFFF, ends here too, as it is beyond the entry
                // count.
                if (id >= EntryCount() || seen[id] || depth > kMaxDepth)
                    return;
                seen[id] = true;
                walk(Get32(Entry(id) + 68), prefix, depth + 1);
                const std::string path = prefix + Name(id);
                if (Type(id) == 1)
                    walk(Get32(Entry(id) + 76), path + "\\", depth + 1);
                else if (Type(id) == 2)
                    AddStream(id, path, &out);
                walk(Get32(Entry(id) + 72), prefix, depth + 1);
            };
        // The root is marked before the walk so that a link back to it stops at once. Its name is
        // not part of the paths.
        seen[0] = true;
        walk(Get32(Entry(0) + 76), "", 0);
        return out;
    }

  private:
    const uint8_t* SectorAt(uint32_t s) const {
        // Sector 0 follows the header, so with 512-byte sectors sector 2 starts at 1536. The sum
        // is made in 64 bits so that a large number from a damaged table cannot wrap.
        const uint64_t at = (uint64_t{s} + 1) * m_sector;
        return s < m_sectors && at + m_sector <= m_size ? m_data + at : nullptr;
    }

    bool ReadFat() {
        std::vector<uint32_t> fatSectors;
        // The header lists the first 109 table sectors from offset 76, which ends exactly at 512,
        // the least size Open accepts. Values from 0xFFFFFFFB up are marks and not sector numbers.
        for (size_t i = 0; i < 109; ++i)
            if (uint32_t s = Get32(m_data + 76 + 4 * i); s < kEndOfChain - 3)
                fatSectors.push_back(s);
        uint32_t next = Get32(m_data + 68);
        for (size_t steps = 0; next < kEndOfChain - 3; ++steps) {
            const uint8_t* difat = SectorAt(next);
            // The step count ends a list that links back to itself, which would otherwise grow
            // fatSectors without end.
            if (difat == nullptr || steps > m_sectors)
                return false;
            // The last slot of each list sector holds the next one's number: 512 bytes give 127
            // table sectors and one link.
            const size_t per = m_sector / 4 - 1;
            for (size_t i = 0; i < per; ++i)
                if (uint32_t s = Get32(difat + 4 * i); s < kEndOfChain - 3)
                    fatSectors.push_back(s);
            next = Get32(difat + 4 * per);
        }
        // The table sectors are joined in list order, because the position of an entry in m_fat is
        // the number of the sector it describes.
        for (uint32_t s : fatSectors) {
            const uint8_t* sector = SectorAt(s);
            if (sector == nullptr)
                return false;
            for (size_t i = 0; i < m_sector; i += 4)
                m_fat.push_back(Get32(sector + i));
        }
        return !m_fat.empty();
    }

    // The bytes of a chain of sectors (or mini sectors) of `unit` bytes each.
    bool Chain(const std::vector<uint32_t>& table, uint32_t start, size_t unit, std::string* out,
               const std::function<const uint8_t*(uint32_t)>& at, uint64_t want = UINT64_MAX) const {
        // table[s] is the unit that follows s. Whole units are added, so 100 wanted bytes from
        // 64-byte units give 128. Once enough is there the rest of the chain is not looked at. On
        // false, out may hold part of the bytes.
        for (uint32_t s = start, steps = 0; s != kEndOfChain && out->size() < want; s = table[s], ++steps) {
            const uint8_t* bytes = s < table.size() && steps <= table.size() ? at(s) : nullptr;
            if (bytes == nullptr)
                return false;
            out->append(reinterpret_cast<const char*>(bytes), unit);
        }
        return true;
    }

    void AddStream(uint32_t id, const std::string& path, std::vector<Ole2Stream>* out) const {
        // With 512-byte sectors only the low half of the size is used; the upper half is read for
        // larger sectors only.
        const uint64_t size = m_sector == 512
                                  ? Get32(Entry(id) + 120)
                                  : Get32(Entry(id) + 120) | uint64_t{Get32(Entry(id) + 124)} << 32;
        // Entries that name the same sectors again read no more than twice the file in all.
        if (size > m_size || size > m_budget)
            return;
        // The size is charged before reading, so streams that turn out broken use up the allowance
        // as well.
        m_budget -= size;
        std::string bytes;
        // Streams below the cutoff lie in the mini stream in units of 64 bytes, the others in
        // regular sectors.
        bool whole =
            size < m_miniCutoff
                ? Chain(
                      m_miniFat, Start(id), 64, &bytes,
                      [&](uint32_t s) {
                          // Mini sector 2 covers bytes 128 to 191, so the mini stream must hold at
                          // least 192 bytes.
                          return (uint64_t{s} + 1) * 64 <= m_mini.size()
                                     ? reinterpret_cast<const uint8_t*>(m_mini.data()) + s * 64
                                     : nullptr;
                      },
                      size)
                : Chain(
                      m_fat, Start(id), m_sector, &bytes, [&](uint32_t s) { return SectorAt(s); }, size);
        // A chain can end properly and still be too short for the size in the directory, so the
        // length is checked as well.
        if (!whole || bytes.size() < size)
            return;
        // Only the stated size is summed; the padding that fills the last unit is left out.
        const uint32_t crc = static_cast<uint32_t>(
            crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<size_t>(size)));
        out->push_back({path, size, crc});
    }

    size_t EntryCount() const { return m_directory.size() / kEntrySize; }
    const uint8_t* Entry(uint32_t id) const { return m_directory.data() + size_t{id} * kEntrySize; }
    uint8_t Type(uint32_t id) const { return Entry(id)[66]; }
    uint32_t Start(uint32_t id) const { return Get32(Entry(id) + 116); }

    // The UTF-16 name as UTF-8, without the control characters some stream names start with.
    std::string Name(uint32_t id) const {
        const uint8_t* e = Entry(id);
        // The length field counts bytes, and the name has room for 64 of them: at most 32 units
        // are read whatever the field says.
        const size_t units = std::min<size_t>(Get16(e + 64), 64) / 2;
        std::u16string wide;
        for (size_t i = 0; i < units; ++i) {
            const char16_t c = Get16(e + 2 * i);
            if (c == 0)
                break;
            // A backslash is dropped because it separates storages in the path; kept, it would
            // make one name look like two levels.
            if (c >= 0x20 && c != u'\\')
                wide += c;
        }
        return plutf::Utf8FromUtf16(wide);
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_sector = 512;
    size_t m_sectors = 0;
    uint32_t m_miniCutoff = 4096;
    std::vector<uint32_t> m_fat, m_miniFat;
    std::vector<uint8_t> m_directory;
    std::string m_mini;
    mutable uint64_t m_budget = 0;
};

} // namespace

std::vector<Ole2Stream> ReadOle2Streams(const uint8_t* data, size_t size) {
    CompoundFile file(data, size);
    // The constructor only stores its arguments, so the null check can follow it but must come
    // before Open.
    if (data == nullptr || !file.Open())
        return {};
    return file.Streams();
}

} // namespace txscan
