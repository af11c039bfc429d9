// The alerting programs' event-log report, acting as the desktop user and operating-system tests.
#pragma once
#include <mutex>
#include <optional>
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

// ImpersonateShellUser for a caller that does it often: the shell process found is kept while it
// runs and the Shell value names it, and a shell that was not running is looked for again only
// after kSearchAgainMs (until then the caller goes on under its own account, as it does whenever no
// shell runs).
class ShellUser {
  public:
    static constexpr DWORD kSearchAgainMs = 1000;
    BOOL Impersonate();

  private:
    std::mutex mutex_;
    std::optional<bool> nt_;
    std::string program_;
    DWORD pid_ = 0;
    FILETIME started_{};
    bool searched_ = false;
    DWORD lastSearch_ = 0;
};

BOOL IsWindows2000OrLater();
BOOL IsNtBefore5();
// HKLM "SYSTEM\CurrentControlSet\Control\ProductOptions" ProductType begins with "LanmanNT" or
// "ServerNT".
BOOL IsServerProduct();
