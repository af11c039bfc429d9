// The interface of the alert event library KVEventU: the three caller-owned event blocks and the
// entry points that programs bind by name.  The blocks cross a library boundary, so their layout is
// fixed byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>

// The application type under which the library knows the groupware-side suite.
inline constexpr int KVEVENTU_APP_VORHOLT = 4;

// Results of the entry points.
inline constexpr int KVEVENTU_OK = 0;
inline constexpr int KVEVENTU_NO_NETWORK = 2;  // population: the network layer cannot be started
inline constexpr int KVEVENTU_UNKNOWN_APP = 3; // population: no product for the application type
inline constexpr int KVEVENTU_NO_MESSAGE = 10; // send: the event's message cannot be built

// Text fields are UTF-16 with a terminator inside the field; the capacities count the terminator.
inline constexpr size_t KVEVENTU_VERSION_CHARS = 16;
inline constexpr size_t KVEVENTU_VIRUSNAME_CHARS = 64;
inline constexpr size_t KVEVENTU_FILENAME_CHARS = 1024;
inline constexpr size_t KVEVENTU_USERNAME_CHARS = 64;
inline constexpr size_t KVEVENTU_TASKNAME_CHARS = 16;
inline constexpr size_t KVEVENTU_NOTEID_CHARS = 16;
inline constexpr size_t KVEVENTU_NOTESNAME_CHARS = 258;

#pragma pack(push, 1)

// The message block: who raised the event, where and when, and its texts.
struct EventMessageInfo {
    uint32_t dwReserved;
    char16_t wszSoftwareName[16];                        // "SOFTWARENAME"
    char16_t wszSoftwareVersion[KVEVENTU_VERSION_CHARS]; // "SOFTWAREVERSION"
    char16_t wszTaskId[16];                              // "TASKID"
    char16_t wszGmtTime[32];                             // "GMTTIME"
    char16_t wszLocalTime[32];                           // "LOCALTIME"
    char16_t wszLongDescript[1024];                      // "LONGDESCRIPT"
    char16_t wszResolution[256];                         // "RESOLUTION"
    uint32_t dwSeverity;                                 // "SEVERITY", 0..4
    char16_t wszShortDescript[32];                       // "SHORTDESCRIPT"
    char16_t wszComputerName[64];                        // "COMPUTERNAME"
    char16_t wszSourceIp[16];                            // "SOURCEIP"
    char16_t wszSourceMac[64];                           // "SOURCEMAC"
    char16_t wszSourceSeg[64];                           // "SOURCESEG"
    char16_t wszTargetComputerName[64];                  // "TARGETCOMPUTERNAME"
    char16_t wszTargetIp[16];                            // "TARGETIP"
    char16_t wszTargetMac[64];                           // "TARGETMAC"
    char16_t wszUrl[256];                                // "URL"
    uint32_t adwGmt[6];                                  // GMTMONTH, GMTDAY, GMTYEAR, GMTHOUR, GMTMIN, GMTSEC
    uint32_t adwLocal[6];          // LOCALMONTH, LOCALDAY, LOCALYEAR, LOCALHOUR, LOCALMIN, LOCALSEC
    char16_t wszGmtDateTime[64];   // GMT date and time in the user's formats
    char16_t wszLocalDateTime[64]; // local date and time in the user's formats
};

// The detail block: what was found, by whom, in which note or mail.  The two pointers at the end
// never leave the process, so they are pointer-sized.
struct EventDetailInfo {
    uint32_t dwReserved;
    uint32_t dwTrapId;                                 // "TRAPID"
    char16_t wszEngineVersion[KVEVENTU_VERSION_CHARS]; // "ENGINEVERSION"
    char16_t wszDatVersion[KVEVENTU_VERSION_CHARS];    // "DATVERSION"
    uint32_t dwEngineStatus;                           // "ENGINESTATUS"
    char16_t wszVirusName[KVEVENTU_VIRUSNAME_CHARS];   // "VIRUSNAME"
    char16_t wszVirusType[32];                         // "VIRUSTYPE"
    char16_t wszFileName[KVEVENTU_FILENAME_CHARS];     // the file name text
    char16_t wszUserName[KVEVENTU_USERNAME_CHARS];     // "USERNAME"
    char16_t wszOs[32];                                // "OS"
    char16_t wszProcessorSerial[32];                   // "PROCESSORSERIAL"
    char16_t wszTaskName[KVEVENTU_TASKNAME_CHARS];     // "TASKNAME"
    uint32_t dwNumVirs;                                // "NUMVIRS"
    uint32_t dwNumCleaned;                             // "NUMCLEANED"
    uint32_t dwNumDeleted;                             // "NUMDELETED"
    uint32_t dwNumQuarantined;                         // "NUMQUARANTINED"
    uint32_t dwScanReturnCode;                         // "SCANRETURNCODE"
    uint8_t abReserved[512];
    char16_t wszObRuleName[256];                           // "OBRULENAME"
    char16_t wszLanguageCode[16];                          // "LANGUAGECODE"
    char16_t wszClientComputer[64];                        // "CLIENTCOMPUTER"
    uint32_t dwTsClientId;                                 // "TSCLIENTID"
    char16_t wszAccessProcessName[64];                     // "ACCESSPROCESSNAME"
    char16_t wszEventName[64];                             // "EVENTNAME"
    char16_t wszInfo[64];                                  // "INFO"
    uint32_t dwAlwaysAlert;                                // the definition's "Always Alert"
    char16_t wszMailFromName[256];                         // "MAILFROMNAME"
    char16_t wszMailToName[1024];                          // "MAILTONAME"
    char16_t wszMailCcName[1024];                          // "MAILCCNAME"
    char16_t wszMailSubjectLine[256];                      // "MAILSUBJECTLINE"
    char16_t wszMailIdentifierInfo[256];                   // "MAILIDENTIFIERINFO"
    char16_t wszNoteId[KVEVENTU_NOTEID_CHARS];             // "NOTEID"
    char16_t wszNotesServerName[KVEVENTU_NOTESNAME_CHARS]; // "NOTESSERVERNAME"
    char16_t wszNotesDbName[KVEVENTU_NOTESNAME_CHARS];     // "NOTESDBNAME"
    char16_t wszDomain[256];                               // "DOMAIN"
    const char16_t* pwszFileName; // "FILENAME": the text to report (the send points it at wszFileName)
    const char16_t* pwszDevice;   // the device part of the pipe message; null: Type:"AnyDevice"
};

struct EventExtraInfo {
    uint8_t abData[1040]; // handed on by the library, never read by it
};

#pragma pack(pop)

static_assert(sizeof(EventMessageInfo) == 4376);
static_assert(offsetof(EventMessageInfo, wszSoftwareVersion) == 36);
static_assert(offsetof(EventMessageInfo, wszLongDescript) == 228);
static_assert(offsetof(EventMessageInfo, dwSeverity) == 2788);
static_assert(offsetof(EventMessageInfo, wszComputerName) == 2856);
static_assert(offsetof(EventMessageInfo, wszUrl) == 3560);
static_assert(offsetof(EventMessageInfo, adwGmt) == 4072);
static_assert(offsetof(EventMessageInfo, wszGmtDateTime) == 4120);
static_assert(offsetof(EventMessageInfo, wszLocalDateTime) == 4248);
static_assert(sizeof(EventDetailInfo) == 11424);
static_assert(offsetof(EventDetailInfo, wszEngineVersion) == 8);
static_assert(offsetof(EventDetailInfo, wszDatVersion) == 40);
static_assert(offsetof(EventDetailInfo, dwEngineStatus) == 72);
static_assert(offsetof(EventDetailInfo, wszVirusName) == 76);
static_assert(offsetof(EventDetailInfo, wszFileName) == 268);
static_assert(offsetof(EventDetailInfo, wszUserName) == 2316);
static_assert(offsetof(EventDetailInfo, wszTaskName) == 2572);
static_assert(offsetof(EventDetailInfo, dwNumVirs) == 2604);
static_assert(offsetof(EventDetailInfo, wszObRuleName) == 3136);
static_assert(offsetof(EventDetailInfo, wszLanguageCode) == 3648);
static_assert(offsetof(EventDetailInfo, dwTsClientId) == 3808);
static_assert(offsetof(EventDetailInfo, wszEventName) == 3940);
static_assert(offsetof(EventDetailInfo, dwAlwaysAlert) == 4196);
static_assert(offsetof(EventDetailInfo, wszMailToName) == 4712);
static_assert(offsetof(EventDetailInfo, wszMailIdentifierInfo) == 9320);
static_assert(offsetof(EventDetailInfo, wszNoteId) == 9832);
static_assert(offsetof(EventDetailInfo, wszNotesServerName) == 9864);
static_assert(offsetof(EventDetailInfo, wszNotesDbName) == 10380);
static_assert(offsetof(EventDetailInfo, wszDomain) == 10896);
static_assert(offsetof(EventDetailInfo, pwszFileName) == 11408);
static_assert(offsetof(EventDetailInfo, pwszDevice) == 11416);
static_assert(sizeof(EventExtraInfo) == 1040);

// The entry points, bound by these names.
#define KVEVENTU_POPULATE_NAME "EVENT_PopulateEventStructures"
#define KVEVENTU_SEND_MESSAGE_NAME "EVENT_SendKVGMessage"
#define KVEVENTU_SEND_MESSAGE_EX_NAME "EVENT_SendKVGMessageEx"
#define KVEVENTU_SEND_EVENT_EX_NAME "EVENT_SendKVGEventEx"

typedef int (*PFN_EVENT_PopulateEventStructures)(int iAppType, const char16_t* pwszSoftwareName,
                                                 EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                                                 EventExtraInfo* pExtra);
typedef int (*PFN_EVENT_SendKVGMessage)(int iAppType, int iEventId, EventMessageInfo* pMessage,
                                        EventDetailInfo* pDetail, EventExtraInfo* pExtra);
// The server name and the last argument are accepted and not used by the library; a non-zero
// iAlwaysAlertOnly sends only events whose definition always alerts.
typedef int (*PFN_EVENT_SendKVGMessageEx)(const char16_t* pwszServer, int iAppType, int iEventId,
                                          EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                                          EventExtraInfo* pExtra, int iAlwaysAlertOnly, int iReserved);
// Sends from the library's copies of the blocks that the last population left.
typedef int (*PFN_EVENT_SendKVGEventEx)(const char16_t* pwszReserved, int iAppType, int iEventId,
                                        const char16_t* pwszText, int iAlwaysAlertOnly, int iReserved);

// What the library exports (its own sources define them).
extern "C" {
int EVENT_PopulateEventStructures(int iAppType, const char16_t* pwszSoftwareName, EventMessageInfo* pMessage,
                                  EventDetailInfo* pDetail, EventExtraInfo* pExtra);
int EVENT_SendKVGMessage(int iAppType, int iEventId, EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                         EventExtraInfo* pExtra);
int EVENT_SendKVGMessageEx(const char16_t* pwszServer, int iAppType, int iEventId, EventMessageInfo* pMessage,
                           EventDetailInfo* pDetail, EventExtraInfo* pExtra, int iAlwaysAlertOnly,
                           int iReserved);
int EVENT_SendKVGEventEx(const char16_t* pwszReserved, int iAppType, int iEventId, const char16_t* pwszText,
                         int iAlwaysAlertOnly, int iReserved);
}

// The settings of the client configuration getter and setter.
#pragma pack(push, 1)
struct EventClientSettings {
    uint32_t dwVersion;      // 1
    uint32_t dwTransport;    // 0 alerting server, 1 central alert folder
    char16_t wszTarget[260]; // server name or folder
    char16_t wszLogicalName[260];
    uint32_t dwUseDirectory; // "Active Directory"
    uint32_t dwUserOption;   // AlertType bit 0
    uint32_t dwAlertingOff;  // AlertType bit 31
    uint32_t dwFolderLocked; // "LocalConfig" is 0
};
#pragma pack(pop)
static_assert(sizeof(EventClientSettings) == 1064);
static_assert(offsetof(EventClientSettings, wszLogicalName) == 528);
static_assert(offsetof(EventClientSettings, dwUseDirectory) == 1048);

extern "C" {
int EVENT_SetAppID(int iAppType);
int EVENT_GetEventMgrConfig(const char16_t* pwszComputer, int iAppType, char16_t* pwszTarget,
                            char16_t* pwszLogicalName, int iSize, int* piFromDirectory, int* piUsePipe,
                            int* piDefaultServer);
int EVENT_GetEventClientConfig(EventClientSettings* pSettings);
int EVENT_ConfigureEventClient(const EventClientSettings* pSettings);
int EVENT_HasEventClientBeenConfigured();
int EVENT_IsEventClientConfigurable();
int EVENT_IsRemoteEventClientConfigurable(const char16_t* pwszComputer);
}

// The alert record of central alert files and of the record form of the pipe message.  It stays in
// its process: the texts are pointers.
struct AlertEventRecord {
    uint32_t uFileVersion;
    uint32_t uStatus;
    const char16_t* szVirusName;
    const char16_t* szItemName;
    const char16_t* szUserName;
    const char16_t* szSoftware;
    const char16_t* szSoftwareVersion;
    const char16_t* szComputerName;
    uint32_t uYear, uMonth, uDay, uHour, uMinute, uSecond;
    const char16_t* szAlertPath;
    uint32_t uSeverity;
    const char16_t* szSourceIP;
    uint32_t uMessageID;
    const char16_t* szTaskName;
    const char16_t* szGMTTime;
    const char16_t* szOS;
    const char16_t* szEngineVersion;
    const char16_t* szDatVersion;
    uint32_t dwWinStaClientID;
    const char16_t* pszWinStaClientName;
    uint32_t uSpecificTrap;
    const char16_t* szActualMessage;
};
