// Event-log reports, impersonating the desktop user and operating-system tests.
#include <cstring>
#include <string>
#include <strings.h>
#include "alerting/common/include/alvsystem.h"
#include "plutf/utf.h"
#include "winrt/eventlog.h"
#include "winrt/formatmessage.h"
#include "winrt/kernel.h"
#include "winrt/processthreads.h"
#include "winrt/registry.h"
#include "winrt/securitybase.h"
#include "winrt/sysinfo.h"
#include "winrt/tlhelp32.h"

namespace {

// Writes event-log entries, lets a thread act as the desktop user, and answers questions about the
// Windows version and product. Both ways to impersonate get the program name from ShellProgram,
// look it up with FindProcess and end in ImpersonateProcessUser. ImpersonateShellUser does this
// anew on each call, while ShellUser keeps the process id and start time between calls under its
// mutex. The version and registry helpers report failure as false or an empty string, so the tests
// built on them then answer FALSE.
std::u16string WideOf(LPCWSTR text) {
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}

bool VersionOf(OSVERSIONINFOA& info) {
    std::memset(&info, 0, sizeof info);
    // GetVersionExA reads the size to learn which structure it was given, so it must be set before
    // the call.
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExA(&info) != FALSE;
}

bool IsNt() {
    OSVERSIONINFOA info;
    return VersionOf(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// A string value of HKLM, or "" when missing or of another type.
std::u16string MachineString(const char16_t* key, const char16_t* name, DWORD bytes) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key), 0, KEY_READ, &handle) !=
        ERROR_SUCCESS)
        return {};
    // One character more than the query may fill. A value longer than bytes makes the query fail
    // and so counts as missing.
    std::u16string value(bytes / sizeof(WCHAR) + 1, u'\0');
    DWORD type = 0, size = bytes;
    LSTATUS status = RegQueryValueExW(handle, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                                      reinterpret_cast<LPBYTE>(value.data()), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return {};
    // The size counts the stored terminator as well: "Explorer.exe" comes back as 26 bytes, 13
    // characters, and is then cut at the zero to 12.
    value.resize(std::min<size_t>(size / sizeof(WCHAR), value.size()));
    return value.substr(0, value.find(u'\0'));
}

// The id of a process of this instance whose file name equals name without regard to case; 0 when none.
DWORD FindProcess(const std::string& name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the size is set.
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
        if (strcasecmp(entry.szExeFile, name.c_str()) == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

} // namespace

BOOL ReportAlertingError(LPCWSTR source, LPCWSTR text) {
    HANDLE log = RegisterEventSourceW(nullptr, source);
    if (!log)
        return FALSE;
    // The string must outlive the ReportEventW call, as the array holds only a pointer into it. A
    // null source or text becomes an empty part.
    std::u16string line = WideOf(source) + u": " + WideOf(text) + u"  ";
    LPCWSTR strings[] = {reinterpret_cast<LPCWSTR>(line.c_str())};
    BOOL written =
        ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, ALV_EVENT_MESSAGE_ID, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
    return written;
}

namespace {

// The file name of the shell program the Winlogon value names.
std::string ShellProgram() {
    std::u16string shell =
        MachineString(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", u"Shell", 2048);
    if (shell.empty())
        shell = u"Explorer.exe";
    // A path in the value names the same program.
    return plutf::Utf8FromUtf16(shell.substr(shell.find_last_of(u"\\/") + 1));
}

// The process handle stays with the caller. The token can be closed at once, because the thread
// keeps its own reference to the identity it impersonates.
BOOL ImpersonateProcessUser(HANDLE process) {
    HANDLE token = nullptr;
    BOOL impersonating = FALSE;
    if (OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &token)) {
        impersonating = ImpersonateLoggedOnUser(token);
        CloseHandle(token);
    }
    return impersonating;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

} // namespace

BOOL ImpersonateShellUser() {
    if (!IsNt())
        return FALSE;
    DWORD pid = FindProcess(ShellProgram());
    if (!pid)
        return FALSE;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process)
        return FALSE;
    BOOL impersonating = ImpersonateProcessUser(process);
    CloseHandle(process);
    return impersonating;
}

BOOL ShellUser::Impersonate() {
    // Held for the whole call, process search included, so that concurrent callers wait for one
    // search instead of each starting their own.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!nt_.has_value())
        nt_ = IsNt();
    if (!*nt_)
        return FALSE;
    // Read on each call, so a changed Shell value takes effect at the next call. A new name drops
    // the kept process and also lifts the waiting time.
    const std::string program = ShellProgram();
    if (strcasecmp(program.c_str(), program_.c_str()) != 0) {
        program_ = program;
        pid_ = 0;
        searched_ = false;
    }
    // The process found last time, as long as it runs (its start time tells a reused id apart).
    if (pid_) {
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid_);
        FILETIME created{}, exited, kernel, user;
        if (process && GetProcessTimes(process, &created, &exited, &kernel, &user) &&
            SameTime(created, started_)) {
            // The process is still the right one, so a token that cannot be had ends the call here
            // without a new search.
            BOOL impersonating = ImpersonateProcessUser(process);
            CloseHandle(process);
            return impersonating;
        }
        if (process)
            CloseHandle(process);
        pid_ = 0;
    }
    // Listing every process is costly; a shell that was not running is looked for again after a while.
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x64 it is
    // 356 ms, still within the wait.
    if (searched_ && now - lastSearch_ < kSearchAgainMs)
        return FALSE;
    // Noted before the search, so that a search without result also starts the waiting time.
    searched_ = true;
    lastSearch_ = now;
    const DWORD pid = FindProcess(program_);
    HANDLE process = pid ? OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid) : nullptr;
    if (!process)
        return FALSE;
    FILETIME exited, kernel, user;
    // The id is kept only together with its start time; without that a reused id could not be told
    // apart. The impersonation below goes ahead either way.
    if (GetProcessTimes(process, &started_, &exited, &kernel, &user))
        pid_ = pid;
    BOOL impersonating = ImpersonateProcessUser(process);
    CloseHandle(process);
    return impersonating;
}

BOOL IsWindows2000OrLater() {
    OSVERSIONINFOA info;
    // No platform test is needed: Windows 95, 98 and Me, like NT 4, report major version 4.
    return VersionOf(info) && info.dwMajorVersion > 4;
}

BOOL IsNtBefore5() {
    OSVERSIONINFOA info;
    return VersionOf(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion < 5;
}

BOOL IsServerProduct() {
    std::u16string type =
        MachineString(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", u"ProductType", 32);
    // Compared by prefix and with regard to case; a missing value is empty and matches neither.
    return type.rfind(u"LanmanNT", 0) == 0 || type.rfind(u"ServerNT", 0) == 0;
}

std::u16string SystemErrorText(DWORD error) {
    WCHAR buffer[1024];
    // No arguments are passed, so inserts such as %1 must be left in the text instead of being
    // filled in. On failure n is 0, which leads to the "Error <n>" text below.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                             buffer, 1024, nullptr);
    std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty()) {
        std::string digits = "Error " + std::to_string(error);
        text.assign(digits.begin(), digits.end());
    }
    return text;
}
