/*
 * Turns a raw queue message into the scan thread's request. The id in the first two bytes picks
 * the scan type and the fields to copy; the rest stay zero.
 */
#include "CVH_OD_Request.h"
#include <cstring>
#include "CVH_OD_Scan.h"

BOOL OD_ReadScanRequest(const BYTE (&message)[OD_REQUEST_BUFFER], SCAN_INFORMATION* pInfo) {
    *pInfo = SCAN_INFORMATION{};
    WORD wId = 0;
    std::memcpy(&wId, message, sizeof wId);
    switch (wId) {
    case MSG_OD_SCAN:
        std::memcpy(&pInfo->dwNoteID, message + 2, sizeof pInfo->dwNoteID);
        pInfo->dwScanType = OD_SCAN_ONDEMAND;
        return TRUE;
    case MSG_OD_QUARANTINE_RESCAN:
        pInfo->dwScanType = OD_SCAN_QUARANTINE;
        return TRUE;
    case MSG_OD_OA_RESCAN:
        // Copied bytewise because the fields are unaligned; the last ends at 18 + 8 = 26, exactly
        // the buffer's size.
        std::memcpy(&pInfo->dwRequest, message + 2, sizeof pInfo->dwRequest);
        std::memcpy(&pInfo->dwNoteID, message + 6, sizeof pInfo->dwNoteID);
        std::memcpy(&pInfo->tdWindowStart, message + 10, sizeof pInfo->tdWindowStart);
        std::memcpy(&pInfo->tdWindowEnd, message + 18, sizeof pInfo->tdWindowEnd);
        pInfo->dwScanType = OD_SCAN_OA_RESCAN;
        return TRUE;
    default:
        return FALSE;
    }
}
