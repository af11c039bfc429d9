// The scan requests of KVG$MQ_OD as their messages carry them (little-endian, in the task's
// zero-filled receive buffer of OD_REQUEST_BUFFER bytes), and the request the scan thread gets.
#pragma once
#include "notesrt/global.h"

inline constexpr WORD OD_REQUEST_BUFFER = 26;
inline constexpr WORD MSG_OD_QUARANTINE_RESCAN = 0x0015;
inline constexpr WORD MSG_OD_SCAN = 0x0128;
inline constexpr WORD MSG_OD_OA_RESCAN = 0x0129;

// The request the scan thread gets for each scan.
#pragma pack(push, 1)
struct SCAN_INFORMATION {
    DWORD dwNoteID;
    DWORD dwRequest;
    TIMEDATE tdWindowStart;
    TIMEDATE tdWindowEnd;
    DWORD dwScanType;
};
#pragma pack(pop)
static_assert(sizeof(SCAN_INFORMATION) == 28);

// The scan a request asks for: 0x0128 a configuration's scan (its note id at offset 2), 0x0015 the
// quarantine rescan, 0x0129 the on-access rescan of a window (request handle, note id and the two
// times at offsets 2, 6, 10 and 18).  FALSE for any other id, pInfo then cleared.
BOOL OD_ReadScanRequest(const BYTE (&message)[OD_REQUEST_BUFFER], SCAN_INFORMATION* pInfo);
