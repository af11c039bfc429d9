// The event log of the Windows side: records in SQLite (<root>/eventlog.db) with source, type,
// category, id (severity bits included), strings and data.  A source belongs to the log whose key
// SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source> the registry has, else to "Application";
// its texts come from the message table of the file its "EventMessageFile" value names.
#pragma once
#include "winrt/wintypes.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010
#define EVENTLOG_SEQUENTIAL_READ 0x0001
#define EVENTLOG_SEEK_READ 0x0002
#define EVENTLOG_FORWARDS_READ 0x0004
#define EVENTLOG_BACKWARDS_READ 0x0008
#define RPC_S_SERVER_UNAVAILABLE 1722

typedef void* PSID;

// As the original platform lays it out: the header, then the source and computer names, the
// strings (each with its terminator, in the A or W form of the call), the data, padding to four
// bytes and the length again.  Times are seconds since 1970 (UTC).
struct EVENTLOGRECORD {
    DWORD Length;
    DWORD Reserved; // 0x654C664C
    DWORD RecordNumber;
    DWORD TimeGenerated;
    DWORD TimeWritten;
    DWORD EventID;
    WORD EventType;
    WORD NumStrings;
    WORD EventCategory;
    WORD ReservedFlags;
    DWORD ClosingRecordNumber;
    DWORD StringOffset;
    DWORD UserSidLength;
    DWORD UserSidOffset;
    DWORD DataLength;
    DWORD DataOffset;
};
typedef EVENTLOGRECORD* PEVENTLOGRECORD;
static_assert(sizeof(EVENTLOGRECORD) == 56);

// A server other than this computer: nullptr with RPC_S_SERVER_UNAVAILABLE.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
BOOL DeregisterEventSource(HANDLE eventLog);
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user, WORD numStrings,
                  DWORD dataSize, LPCSTR* strings, LPVOID data);
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, LPVOID data);

// A log by its name ("Application") or by the name of one of its sources.
HANDLE OpenEventLogA(LPCSTR server, LPCSTR source);
HANDLE OpenEventLogW(LPCWSTR server, LPCWSTR source);
BOOL CloseEventLog(HANDLE eventLog);
// Sequential reads go on from where the last one ended (forwards: the oldest first); a seek read
// starts at the record number offset.  As many whole records as fit; none fits: FALSE with
// ERROR_INSUFFICIENT_BUFFER and *needed; nothing more: ERROR_HANDLE_EOF.
BOOL ReadEventLogA(HANDLE eventLog, DWORD flags, DWORD offset, LPVOID buffer, DWORD bytes, DWORD* read,
                   DWORD* needed);
BOOL ReadEventLogW(HANDLE eventLog, DWORD flags, DWORD offset, LPVOID buffer, DWORD bytes, DWORD* read,
                   DWORD* needed);
BOOL GetNumberOfEventLogRecords(HANDLE eventLog, DWORD* count);
BOOL GetOldestEventLogRecord(HANDLE eventLog, DWORD* oldest);
