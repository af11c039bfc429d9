// The alerting programs' event-log report, acting as the desktop user and operating-system tests.
#pragma once
#include <string>
#include "winrt/wintypes.h"

// The one message id of the alerting programs' event sources: an error whose text is its insertion
// string.
#define ALV_EVENT_MESSAGE_ID 0xC0000101u

// Reports one error entry (category 0, ALV_EVENT_MESSAGE_ID) under source, on this computer, with the
// insertion string "<source>: <text>  ".  FALSE when the source cannot be registered or the entry
// not written.
BOOL ReportAlertingError(LPCWSTR source, LPCWSTR text);

// The system's text for an error without its line break ("Error <n>" when it has none).
std::u16string SystemErrorText(DWORD error);

// On the NT family: the calling thread impersonates the user of the running desktop shell, the
// process whose file name equals (without regard to case) the file name of HKLM
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Winlogon" value Shell ("Explorer.exe" when missing
// or not a string).  Non-zero while impersonating; 0 when the shell is not running or its token
// cannot be had (the caller goes on under its own account).  RevertToSelf ends it.
BOOL ImpersonateShellUser();

BOOL IsWindows2000OrLater();
BOOL IsNtBefore5();
// HKLM "SYSTEM\CurrentControlSet\Control\ProductOptions" ProductType begins with "LanmanNT" or
// "ServerNT".
BOOL IsServerProduct();
