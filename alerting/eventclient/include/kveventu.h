// The interface of the alert event library KVEventU: the three caller-owned event blocks and the two
// entry points that programs bind by name.  The blocks cross a library boundary, so their layout is
// fixed byte for byte; the library owns the fields this header leaves opaque.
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

struct EventMessageInfo {
    uint8_t abEnvironment[36];                           // product name and the like: the library's
    char16_t wszSoftwareVersion[KVEVENTU_VERSION_CHARS]; // "SOFTWAREVERSION"
    uint8_t abRest[4376 - 68];                           // computer, times, texts: the library's
};

struct EventDetailInfo {
    uint8_t abHead[8];
    char16_t wszEngineVersion[KVEVENTU_VERSION_CHARS]; // "ENGINEVERSION"
    char16_t wszDatVersion[KVEVENTU_VERSION_CHARS];    // "DATVERSION"
    uint32_t dwEngineStatus;                           // "ENGINESTATUS"
    char16_t wszVirusName[KVEVENTU_VIRUSNAME_CHARS];   // "VIRUSNAME"
    uint8_t abVirusType[64];
    char16_t wszFileName[KVEVENTU_FILENAME_CHARS]; // "FILENAME"
    char16_t wszUserName[KVEVENTU_USERNAME_CHARS]; // "USERNAME"
    uint8_t abSystem[128];                         // operating system, processor: the library's
    char16_t wszTaskName[KVEVENTU_TASKNAME_CHARS]; // "TASKNAME"
    uint8_t abCounters[9832 - 2604];
    char16_t wszNoteId[KVEVENTU_NOTEID_CHARS];             // "NOTEID"
    char16_t wszNotesServerName[KVEVENTU_NOTESNAME_CHARS]; // "NOTESSERVERNAME"
    char16_t wszNotesDbName[KVEVENTU_NOTESNAME_CHARS];     // "NOTESDBNAME"
    uint8_t abTail[11416 - 10896];
};

struct EventExtraInfo {
    uint8_t abData[1040]; // handed on by the library, never read by it
};

#pragma pack(pop)

static_assert(sizeof(EventMessageInfo) == 4376);
static_assert(offsetof(EventMessageInfo, wszSoftwareVersion) == 36);
static_assert(sizeof(EventDetailInfo) == 11416);
static_assert(offsetof(EventDetailInfo, wszEngineVersion) == 8);
static_assert(offsetof(EventDetailInfo, wszDatVersion) == 40);
static_assert(offsetof(EventDetailInfo, dwEngineStatus) == 72);
static_assert(offsetof(EventDetailInfo, wszVirusName) == 76);
static_assert(offsetof(EventDetailInfo, wszFileName) == 268);
static_assert(offsetof(EventDetailInfo, wszUserName) == 2316);
static_assert(offsetof(EventDetailInfo, wszTaskName) == 2572);
static_assert(offsetof(EventDetailInfo, wszNoteId) == 9832);
static_assert(offsetof(EventDetailInfo, wszNotesServerName) == 9864);
static_assert(offsetof(EventDetailInfo, wszNotesDbName) == 10380);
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
