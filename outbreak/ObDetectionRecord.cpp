// Detection and finding records, little-endian with UTF-16 names.
#include "ObDetectionRecord.h"
#include <cstring>

namespace {

// Reads and writes flat byte records: DWORD fields at fixed offsets, followed by UTF-16 names that
// are reached through offsets stored in those fields. ObMakeDetectionRecord lays out what
// ObReadDetection takes apart, while ObWriteFindingRecord fills a shorter layout with the same
// marker and kind at 32 and 36. Fields are copied with memcpy, so a record may start at any
// alignment.
DWORD Dword(const BYTE* p, size_t offset) {
    DWORD value;
    std::memcpy(&value, p + offset, sizeof value);
    return value;
}

void PutDword(BYTE* p, size_t offset, DWORD value) {
    std::memcpy(p + offset, &value, sizeof value);
}

// The terminated name at offset, only as far as the record reaches; an unterminated one ends there.
std::u16string NameAt(const BYTE* p, DWORD size, DWORD offset) {
    std::u16string name;
    for (size_t at = offset; at + 2 <= size; at += 2) {
        char16_t unit;
        std::memcpy(&unit, p + at, 2);
        if (unit == 0)
            break;
        name.push_back(unit);
    }
    return name;
}

} // namespace

std::optional<ObDetection> ObReadDetection(const void* record, DWORD size) {
    const auto* p = static_cast<const BYTE*>(record);
    // 68 bytes just cover the last fixed field, the DWORD at 64, so the fixed reads below stay
    // inside the record.
    if (p == nullptr || size < 68 || Dword(p, 32) != OB_RECORD_MARKER || Dword(p, 36) != OB_RECORD_KIND)
        return std::nullopt;
    ObDetection d;
    DWORD nameOffset = Dword(p, 48);
    if (nameOffset != 0)
        d.objectName = NameAt(p, size, nameOffset);
    d.hasObjectName = !d.objectName.empty();
    d.objectSize = Dword(p, 52);
    d.virusName = NameAt(p, size, Dword(p, 56));
    d.found = Dword(p, 60);
    d.cleaned = Dword(p, 64);
    return d;
}

std::string ObMakeDetectionRecord(const std::u16string& objectName, DWORD objectSize,
                                  const std::u16string& virusName, bool found, bool cleaned) {
    // 88 is the 84-byte header plus two 2-byte terminators. Names of 5 and 3 characters take 104
    // bytes: the first starts at 84, the second at 96 and ends at 102, and the zero fill supplies
    // both terminators.
    std::string bytes(88 + 2 * (objectName.size() + virusName.size()), '\0');
    auto* p = reinterpret_cast<BYTE*>(bytes.data());
    std::memcpy(p, u"KVGVHX", 14);
    PutDword(p, 32, OB_RECORD_MARKER);
    PutDword(p, 36, OB_RECORD_KIND);
    PutDword(p, 48, OB_DATA_RECORD_HEADER);
    PutDword(p, 52, objectName.empty() ? 0 : objectSize);
    DWORD virusOffset = static_cast<DWORD>(OB_DATA_RECORD_HEADER + 2 * (objectName.size() + 1));
    PutDword(p, 56, virusOffset);
    PutDword(p, 60, found ? 1 : 0);
    PutDword(p, 64, cleaned ? 1 : 0);
    std::memcpy(p + OB_DATA_RECORD_HEADER, objectName.data(), 2 * objectName.size());
    std::memcpy(p + virusOffset, virusName.data(), 2 * virusName.size());
    return bytes;
}

DWORD ObFindingRecordSize(const std::u16string& name) {
    // Header 76, the name and its terminator need 78 + 2 x length, so three bytes stay over: 4
    // characters give 89, of which 86 are used.
    return static_cast<DWORD>(81 + 2 * name.size());
}

void ObWriteFindingRecord(void* buffer, ObFindingKind kind, const std::u16string& name, DWORD itemSize) {
    auto* p = static_cast<BYTE*>(buffer);
    bool virus = kind == ObFindingKind::Virus;
    PutDword(p, 32, OB_RECORD_MARKER);
    PutDword(p, 36, OB_RECORD_KIND);
    // The kind decides which slot points at the name. A virus has 0 at 40, 76 at 48 and 1 at 52;
    // the other kinds have 76 at 40 and 0 at 48 and 52. Only an attachment keeps itemSize.
    PutDword(p, 40, virus ? 0 : OB_FINDING_HEADER);
    PutDword(p, 44, kind == ObFindingKind::Attachment ? itemSize : 0);
    PutDword(p, 48, virus ? OB_FINDING_HEADER : 0);
    PutDword(p, 52, virus ? 1 : 0);
    std::memcpy(p + OB_FINDING_HEADER, name.data(), 2 * name.size());
    std::memset(p + OB_FINDING_HEADER + 2 * name.size(), 0, 2);
}
