// The newest record of the Windows-side event log, for tests that check what a program reported.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "winrt/eventlog.h"

namespace testsupport {

// The texts are copies, so a record stays valid after the buffer it was read from is gone.
struct EventRecord {
    uint32_t id;
    uint16_t type;
    uint16_t category;
    std::u16string source;
    std::u16string firstString; // empty when it has none
};

inline std::optional<EventRecord> NewestEvent(const char* log = "Application") {
    HANDLE handle = OpenEventLogA(nullptr, log);
    if (!handle)
        return std::nullopt;
    std::vector<uint8_t> buffer(65536);
    DWORD read = 0, needed = 0;
    // On a freshly opened handle a sequential read backwards starts at the newest record. The
    // buffer may receive several; the first one is the newest.
    bool ok = ReadEventLogW(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                            static_cast<DWORD>(buffer.size()), &read, &needed);
    CloseEventLog(handle);
    if (!ok)
        return std::nullopt;
    auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
    const auto* base = reinterpret_cast<const char*>(record);
    // The source name follows the fixed header directly, as zero-terminated UTF-16.
    EventRecord out{record->EventID, record->EventType, record->EventCategory,
                    reinterpret_cast<const char16_t*>(base + sizeof(EVENTLOGRECORD)), u""};
    // StringOffset counts bytes from the start of the record, hence the char pointer as base;
    // reading stops at the first string's terminator.
    if (record->NumStrings > 0)
        out.firstString = reinterpret_cast<const char16_t*>(base + record->StringOffset);
    return out;
}

} // namespace testsupport
