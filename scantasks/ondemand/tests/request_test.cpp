// The scan requests of the task's queue read from their message bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include "scantasks/ondemand/CVH_OD_Request.h"
#include "scantasks/ondemand/CVH_OD_Scan.h"

namespace {

// Feeds raw message bytes to the request reader and checks the scan type, note id and request
// number it fills in. Each case holds one message and the expected result; messages that ask for
// no scan must give FALSE and zero fields.
struct Case {
    const char* pszName;
    std::vector<BYTE> bytes;
    BOOL bScan;
    DWORD dwType;
    DWORD dwNoteId;
    DWORD dwRequest;
};

TEST(ODRequest, EachIdGivesItsScanAndAnyOtherNone) {
    // Low byte first: id 0x0129, request 0x12345678, note id 12, then two times of eight bytes
    // each.
    const std::vector<BYTE> window = {0x29, 0x01, 0x78, 0x56, 0x34, 0x12, 0x0C, 0x00, 0x00, 0x00, 1,  2,  3,
                                      4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14, 15, 16};
    const Case cases[] = {
        {"scan", {0x28, 0x01, 0x0C, 0x00, 0x00, 0x00}, TRUE, OD_SCAN_ONDEMAND, 12, 0},
        {"scan, longer message",
         {0x28, 0x01, 0x0C, 0x00, 0x00, 0x00, 0xFF, 0xFF},
         TRUE,
         OD_SCAN_ONDEMAND,
         12,
         0},
        {"quarantine rescan", {0x15, 0x00, 0x0C, 0x00}, TRUE, OD_SCAN_QUARANTINE, 0, 0},
        {"window rescan", window, TRUE, OD_SCAN_OA_RESCAN, 12, 0x12345678},
        {"profile id on the wrong queue", {0x14, 0x00, 0x0C}, FALSE, 0, 0, 0},
        {"empty", {}, FALSE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The reader is given no length, so the zeroed buffer defines what it sees beyond a short
        // message.
        BYTE message[OD_REQUEST_BUFFER] = {};
        std::copy(c.bytes.begin(), c.bytes.end(), message);
        SCAN_INFORMATION info;
        // The filler shows up any field the reader leaves unset, as zeros are expected there.
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(OD_ReadScanRequest(message, &info), c.bScan);
        EXPECT_EQ(info.dwScanType, c.dwType);
        EXPECT_EQ(info.dwNoteID, c.dwNoteId);
        EXPECT_EQ(info.dwRequest, c.dwRequest);
        if (c.dwType == OD_SCAN_OA_RESCAN) {
            // The times start at 2 + 4 + 4 = 10 and 10 + 8 = 18.
            EXPECT_EQ(0, std::memcmp(&info.tdWindowStart, window.data() + 10, 8));
            EXPECT_EQ(0, std::memcmp(&info.tdWindowEnd, window.data() + 18, 8));
        }
    }
}

} // namespace
