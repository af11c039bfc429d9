// The detection record a scanner publishes and the finding record a firing trigger leaves: the
// reading rules shared by every reader, and the finding record's writer.
#pragma once
#include <optional>
#include <string>
#include "winrt/wintypes.h"

constexpr DWORD OB_RECORD_MARKER = 0xFFFFFFFF;
constexpr DWORD OB_RECORD_KIND = 1;
constexpr DWORD OB_DATA_RECORD_HEADER = 84; // the object name's offset
constexpr DWORD OB_FINDING_HEADER = 76;

// A detection record as readers see it: its names are found only through its offsets and only
// within its size, so a cut or damaged record gives no name rather than bytes beyond it.
struct ObDetection {
    std::u16string objectName;  // empty when the record has none
    bool hasObjectName = false; // the offset is set and the name is not empty
    DWORD objectSize = 0;
    std::u16string virusName;
    DWORD found = 0;
    DWORD cleaned = 0;
};

// nullopt when the record does not count: too short, another marker or another kind.
std::optional<ObDetection> ObReadDetection(const void* record, DWORD size);

// The bytes of a detection record as the producer writes them (tests and benchmarks feed these).
std::string ObMakeDetectionRecord(const std::u16string& objectName, DWORD objectSize,
                                  const std::u16string& virusName, bool found, bool cleaned);

enum class ObFindingKind { Virus, Attachment, FileType };

// 81 + 2 x length bytes; the caller gives a zeroed buffer of ObFindingRecordSize bytes.
DWORD ObFindingRecordSize(const std::u16string& name);
void ObWriteFindingRecord(void* buffer, ObFindingKind kind, const std::u16string& name, DWORD itemSize);
