// The version block: what GetFileVersionInfo hands out and VerQueryValue reads.  It stays inside
// the process, so it has the native layout; only our own queries look into it.
#include <cstring>
#include "file_text.h"
#include "version_info.h"

namespace winrt::version {
namespace {

// Stands at the start of the block and is followed by stringCount entries, one after another. It
// is copied in and out as raw bytes, so BuildBlock and QueryBlock must agree on this exact layout.
struct BlockHeader {
    char magic[4];
    uint32_t totalSize;
    VS_FIXEDFILEINFO fixed;
    uint32_t translation; // language | code page << 16
    uint32_t stringCount;
};

// Precedes the name, the UTF-16 value and the UTF-8 value, in that order. The value is held in
// both encodings so that a query can hand out a pointer into the block with nothing to convert or
// free. The UTF-8 copy comes last because its odd lengths would misalign UTF-16 text behind it.
struct EntryHeader {
    uint32_t size;        // of the whole entry, padded to 4
    uint32_t nameUnits;   // UTF-16 units of the name with its terminator
    uint32_t wideUnits;   // UTF-16 units of the value with its terminator
    uint32_t narrowBytes; // UTF-8 bytes of the value with its terminator
};

constexpr char kBlockMagic[4] = {'T', 'V', 'V', 'B'};

// Rounds up to a multiple of four: 29 becomes 32, and 32 stays 32.
size_t Pad4(size_t n) {
    return (n + 3) & ~size_t{3};
}

bool ParseHex8(const std::string& text, uint32_t* value) {
    // Exactly eight digits are needed, which fill 32 bits without overflow. On failure value is
    // not written.
    if (text.size() != 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            return false;
        v = v << 4 | static_cast<uint32_t>(digit);
    }
    *value = v;
    return true;
}

} // namespace

std::vector<uint8_t> BuildBlock(const VersionInfo& info) {
    struct Entry {
        std::u16string name, wide;
        std::string narrow;
    };
    std::vector<Entry> entries;
    // Keeps the first of several names that differ only in case. Lookups ignore case and stop at
    // the first match, so later ones could not be reached.
    for (const auto& [name, value] : info.strings) {
        bool seen = false;
        for (const auto& [earlier, unused] : info.strings) {
            // Comparing addresses finds the current element itself, so the inner loop looks at
            // earlier elements only.
            if (&earlier == &name)
                break;
            seen = seen || text::EqualNoCase(earlier, name);
        }
        if (!seen)
            entries.push_back({text::ToUtf16(name), text::ToUtf16(value), value});
    }

    // Must add up the same sizes as the writing loop below, which stores without further checks.
    // Name "A" with value "xy" takes 16 + 4 + 6 + 3 = 29 bytes, padded to 32.
    size_t total = sizeof(BlockHeader);
    for (const Entry& e : entries)
        total += Pad4(sizeof(EntryHeader) + 2 * (e.name.size() + 1) + 2 * (e.wide.size() + 1) +
                      e.narrow.size() + 1);
    // Filled with zeros, so the terminators and the padding are already in place and the copies
    // below leave them out.
    std::vector<uint8_t> block(total, 0);

    BlockHeader header;
    std::memcpy(header.magic, kBlockMagic, sizeof kBlockMagic);
    header.totalSize = static_cast<uint32_t>(total);
    header.fixed = info.fixed;
    // Language 0x0409 with code page 0x04B0 gives 0x04B00409, which in little-endian memory is the
    // language word followed by the code page word.
    header.translation = info.language | static_cast<uint32_t>(info.codePage) << 16;
    header.stringCount = static_cast<uint32_t>(entries.size());
    std::memcpy(block.data(), &header, sizeof header);

    size_t offset = sizeof header;
    for (const Entry& e : entries) {
        EntryHeader eh{0, static_cast<uint32_t>(e.name.size() + 1), static_cast<uint32_t>(e.wide.size() + 1),
                       static_cast<uint32_t>(e.narrow.size() + 1)};
        // The size includes the padding, so adding it to the offset leads straight to the next
        // entry.
        eh.size =
            static_cast<uint32_t>(Pad4(sizeof eh + 2 * eh.nameUnits + 2 * eh.wideUnits + eh.narrowBytes));
        uint8_t* p = block.data() + offset;
        std::memcpy(p, &eh, sizeof eh);
        std::memcpy(p + sizeof eh, e.name.data(), 2 * e.name.size());
        std::memcpy(p + sizeof eh + 2 * eh.nameUnits, e.wide.data(), 2 * e.wide.size());
        std::memcpy(p + sizeof eh + 2 * eh.nameUnits + 2 * eh.wideUnits, e.narrow.data(), e.narrow.size());
        offset += eh.size;
    }
    return block;
}

// Answers three kinds of path: none for the fixed information, two parts for the translation and
// three for a string. Value points into the block itself, and length is in bytes except for UTF-16
// strings, where it counts units.
bool QueryBlock(const void* block, const std::vector<std::u16string>& path, bool narrow, void** value,
                UINT* length) {
    auto* bytes = static_cast<const uint8_t*>(block);
    BlockHeader header;
    std::memcpy(&header, bytes, sizeof header);
    // The size check also protects the loop below, where totalSize - offset is unsigned and would
    // wrap if the total were smaller than the header.
    if (std::memcmp(header.magic, kBlockMagic, sizeof kBlockMagic) != 0 || header.totalSize < sizeof header)
        return false;
    // Compares one path part without regard to case. It indexes the path directly, so the number
    // of parts has to be tested first.
    auto is = [&](size_t i, const char* name) { return text::EqualNoCase(text::ToUtf8(path[i]), name); };

    if (path.empty()) {
        *value = const_cast<uint8_t*>(bytes + offsetof(BlockHeader, fixed));
        *length = sizeof(VS_FIXEDFILEINFO);
        return true;
    }
    if (path.size() == 2 && is(0, "VarFileInfo") && is(1, "Translation")) {
        *value = const_cast<uint8_t*>(bytes + offsetof(BlockHeader, translation));
        *length = sizeof header.translation;
        return true;
    }
    uint32_t translation = 0;
    // The path must name the block's single translation exactly, since no other string table
    // exists to fall back on.
    if (path.size() != 3 || !is(0, "StringFileInfo") || !ParseHex8(text::ToUtf8(path[1]), &translation))
        return false;
    // The table is named language first: "040904b0" is language 0x0409, code page 0x04B0.
    if ((translation >> 16 | translation << 16) != header.translation)
        return false;
    std::string wanted = text::ToUtf8(path[2]);
    size_t offset = sizeof header;
    for (uint32_t i = 0; i < header.stringCount; ++i) {
        EntryHeader eh;
        // The offset does not pass totalSize, because the check on eh.size below admits no entry
        // larger than what is left. The subtraction therefore cannot wrap.
        if (header.totalSize - offset < sizeof eh)
            return false;
        std::memcpy(&eh, bytes + offset, sizeof eh);
        // Computed in 64 bits, as doubling and adding 32-bit counts could wrap and make an
        // oversized entry look small.
        uint64_t needed = sizeof eh + 2ull * eh.nameUnits + 2ull * eh.wideUnits + eh.narrowBytes;
        // Both counts include a terminator, so zero is invalid; a zero nameUnits would also wrap
        // in the subtraction that sizes the name.
        if (eh.size < needed || eh.size > header.totalSize - offset || eh.nameUnits == 0 || eh.wideUnits == 0)
            return false;
        const uint8_t* p = bytes + offset + sizeof eh;
        std::u16string name(eh.nameUnits - 1, u'\0');
        std::memcpy(name.data(), p, 2 * name.size());
        if (text::EqualNoCase(text::ToUtf8(name), wanted)) {
            const uint8_t* wide = p + 2 * eh.nameUnits;
            *value = const_cast<uint8_t*>(narrow ? wide + 2 * eh.wideUnits : wide);
            *length = narrow ? eh.narrowBytes : eh.wideUnits;
            return true;
        }
        // Follows the stored size and not the computed one, which leaves out the padding.
        offset += eh.size;
    }
    return false;
}

} // namespace winrt::version
