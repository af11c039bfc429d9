// Handing each alert to the forwarding libraries that the registry lists, with the caller's blocks
// or with 8-bit copies of them.
#pragma once
#include <cstdint>
#include "alerting/eventclient/include/kveventu.h"

namespace kveventu {

#pragma pack(push, 1)
// The blocks as the 8-bit entry point receives them: each text of n characters in n bytes.
struct EventMessageInfo8 {
    uint32_t dwReserved;
    char szSoftwareName[16], szSoftwareVersion[16], szTaskId[16], szGmtTime[32], szLocalTime[32];
    char szLongDescript[1024], szResolution[256];
    uint32_t dwSeverity;
    char szShortDescript[32], szComputerName[64], szSourceIp[16], szSourceMac[64], szSourceSeg[64];
    char szTargetComputerName[64], szTargetIp[16], szTargetMac[64], szUrl[256];
    uint32_t adwGmt[6], adwLocal[6];
    char szGmtDateTime[64], szLocalDateTime[64];
};
struct EventDetailInfo8 {
    uint32_t dwReserved, dwTrapId;
    char szEngineVersion[16], szDatVersion[16];
    uint32_t dwEngineStatus;
    char szVirusName[64], szVirusType[32], szFileName[1024], szUserName[64], szOs[32], szProcessorSerial[32];
    char szTaskName[16];
    uint32_t dwNumVirs, dwNumCleaned, dwNumDeleted, dwNumQuarantined, dwScanReturnCode;
    uint8_t abReserved[256];
    char szObRuleName[256], szLanguageCode[16], szClientComputer[64];
    uint32_t dwTsClientId;
    char szAccessProcessName[64], szEventName[64], szInfo[64];
    uint32_t dwAlwaysAlert;
    char szMailFromName[256], szMailToName[1024], szMailCcName[1024], szMailSubjectLine[256];
    char szMailIdentifierInfo[256], szNoteId[16], szNotesServerName[258], szNotesDbName[258], szDomain[256];
    const char* pszFileName;
    const char* pszDevice;
};
struct EventExtraInfo8 {
    uint8_t abData[528];
};
#pragma pack(pop)
static_assert(sizeof(EventMessageInfo8) == 2216);
static_assert(offsetof(EventMessageInfo8, szLongDescript) == 116);
static_assert(offsetof(EventMessageInfo8, dwSeverity) == 1396);
static_assert(sizeof(EventDetailInfo8) == 5740);
static_assert(offsetof(EventDetailInfo8, szFileName) == 140);
static_assert(offsetof(EventDetailInfo8, szNotesServerName) == 4952);

inline constexpr const char16_t* kForwardingKey =
    u"Software\\Kelvara Group\\Trisk\\Shared Components\\Events\\Forwarding";

// The 8-bit copies of the caller's blocks; the detail block's file name text is set from its pointer.
void NarrowBlocks(const EventMessageInfo& message, EventDetailInfo& detail, EventMessageInfo8& message8,
                  EventDetailInfo8& detail8);

// Offers the alert to each listed library (at most 16, each path once); returns 0.
int Forward(int appType, int eventId, EventMessageInfo* message, EventDetailInfo* detail,
            EventExtraInfo* extra);

} // namespace kveventu
