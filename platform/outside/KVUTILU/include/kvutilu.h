// The shared utility library KVUTILU of the alerting programs: command-line switches, name and
// path checks, the operating-system kind, and the notify and browse requests.
#pragma once
#include "winrt/winuser.h"
#include "winrt/wintypes.h"

extern "C" {

// The process's command line (its first item, the program, is skipped): items separated by blanks,
// a double-quoted item may hold blanks.  A switch is an item beginning with "/" or "-", matched
// without regard to case; its value is the next item unless that is a switch.  0 when a quote is
// left open.  Release with UTIL_CmdLineTerm.
void* UTIL_CmdLineInit(LPCWSTR commandLine);
void UTIL_CmdLineTerm(void* handle);
BOOL UTIL_CmdLineFindSwitch(void* handle, LPCWSTR name);
// Non-zero when the switch is present; its value (empty when it has none) cut to size - 1 characters.
BOOL UTIL_CmdLineGetOptionValue(void* handle, LPCWSTR name, LPWSTR buffer, DWORD size);

#define UTIL_NAME_HOST 1    // a computer, printer or mail server name
#define UTIL_NAME_PROGRAM 8 // a program file
BOOL UTIL_NameValidateItem(LPCWSTR name, DWORD flags);
// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (with any extension, after leading backslashes).
BOOL UTIL_NameIsDevice(LPCWSTR name);
// A letter and a colon, or a path of this system ("/..."), which takes a drive path's place.
BOOL UTIL_NameHasDriveLetter(LPCWSTR path);
BOOL UTIL_NameIsUNCPath(LPCWSTR path);
// The rest of "\\server\rest" from the backslash after the server; the path itself when not UNC.
LPCWSTR UTIL_NameStripServerNameFromUNCPath(LPCWSTR path);
// The server of a UNC path (leading blanks and a quote skipped) into buffer of size characters.
BOOL UTIL_NameReturnServerName(LPCWSTR path, DWORD size, LPWSTR buffer);
BOOL UTIL_NameIsDirectory(LPCWSTR path);
// The first item of a command line (a quoted one without its quotes) into a buffer of at least
// 1025 characters; 0 when there is none or it is longer.
BOOL UTIL_NameReturnFirstFile(LPCWSTR commandLine, LPWSTR buffer);

#define UTIL_OS_NT 3 // what this platform reports; 2 would be a system without services
DWORD UTIL_GetOsVersion(void);

struct UtilNotifyRequest {
    HWND owner;
    LPCWSTR insertion;
    UINT messageId;
    int firstAnswer;
    int secondAnswer;
    UINT captionId;
    UINT iconId;
    DWORD reserved1;
    DWORD reserved2;
};
struct UtilBrowseRequest {
    HWND owner;
    LPCWSTR computer;
    LPWSTR buffer;
    DWORD bufferSize;
    BOOL folder;
    UINT titleId;
    UINT promptId;
    LPCWSTR text;
    BOOL last;
};
// The dialogs of these three are not built yet: they answer 0 (nothing shown, nothing chosen) with
// the last error ERROR_CALL_NOT_IMPLEMENTED.
int UTIL_NotifyUser(UtilNotifyRequest* request);
BOOL UTIL_LocalBrowse(UtilBrowseRequest* request, int mode);
BOOL UTIL_RemoteBrowseEx(UtilBrowseRequest* request, int mode);
}
