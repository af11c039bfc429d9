// The terminal-server calls of the Windows side: this computer has one session, the console
// (session 0, station "Console", active, the user of the process, no client name).  On a computer
// that counts as a terminal server (VER_SUITE_TERMINAL, see sysinfo.h) a listening session
// 65536 "RDP-Tcp" is there too.  Only this computer (WTS_CURRENT_SERVER_HANDLE) is served.
// LoadLibrary("WTSAPI32.DLL") gives this library, so GetProcAddress finds these names.
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"

#define WTS_CURRENT_SERVER_HANDLE ((HANDLE) nullptr)
#define WTS_CURRENT_SESSION ((DWORD)-1)

enum WTS_CONNECTSTATE_CLASS {
    WTSActive,
    WTSConnected,
    WTSConnectQuery,
    WTSShadow,
    WTSDisconnected,
    WTSIdle,
    WTSListen,
    WTSReset,
    WTSDown,
    WTSInit
};

struct WTS_SESSION_INFOW {
    DWORD SessionId;
    LPWSTR pWinStationName;
    WTS_CONNECTSTATE_CLASS State;
};
typedef WTS_SESSION_INFOW* PWTS_SESSION_INFOW;

enum WTS_INFO_CLASS {
    WTSInitialProgram,
    WTSApplicationName,
    WTSWorkingDirectory,
    WTSOEMId,
    WTSSessionId,
    WTSUserName,
    WTSWinStationName,
    WTSDomainName,
    WTSConnectState,
    WTSClientBuildNumber,
    WTSClientName,
};

// C names, so that GetProcAddress finds them.
extern "C" {

// The sessions in one block that WTSFreeMemory frees; version must be 1.
BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions,
                           DWORD* count);
// One field of a session as a block that WTSFreeMemory frees: a text (user name, station, domain,
// client name, empty for the fields not kept) or, for WTSSessionId and WTSConnectState, a DWORD.
// An unknown session: ERROR_FILE_NOT_FOUND; another server or class: ERROR_INVALID_PARAMETER.
BOOL WTSQuerySessionInformationW(HANDLE server, DWORD session, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 DWORD* bytes);
// A message box on the session's desktop (MessageBoxW); lengths in bytes.  With wait, *response is
// the answer; without, IDASYNC.  A listening session has no desktop: ERROR_FILE_NOT_FOUND.
#define IDASYNC 32001
#define IDTIMEOUT 32000
BOOL WTSSendMessageW(HANDLE server, DWORD session, LPWSTR title, DWORD titleLength, LPWSTR message,
                     DWORD messageLength, DWORD style, DWORD timeout, DWORD* response, BOOL wait);
void WTSFreeMemory(LPVOID memory);

// The session of a running process (the console's for every process here); FALSE with
// ERROR_INVALID_PARAMETER for a process that does not run.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* session);

} // extern "C"
