// Installing and removing the crash handler, its flags, and the registry settings it is given.
#include "CVH_UT_MiniDumpHandler.h"

#include <dirent.h>
#include <execinfo.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include "CVH_UT_MiniDumpState.h"

namespace vhcrash {

// Catches fatal signals for the process, passes them to ExceptionFilter and then lets the signal
// take its further course. All parts share one state object, created on first use; the first
// CVH_UT_MiniDumpHandler fills and owns it, and further ones change nothing while it lives.
// InstallFilter does ahead of time what does not belong in a signal handler: registry settings,
// path lookup, loading the unwinder, an alternate stack. OnFatalSignal then relies on the saved
// previous handlers, which RemoveFilter puts back.
State& GetState() {
    static State state;
    return state;
}

namespace {

constexpr size_t kAltStackSize = 64 * 1024;

// Heap copies, so the caller's texts need not outlive the handler; FreeTexts releases them.
char* CopyText(const char* pszText) {
    return strdup(pszText ? pszText : "Undefined");
}

// The pointers must become null again: the constructor takes a non-null pszApplication as a sign
// that the state is in use.
void FreeTexts(State& s) {
    for (char** pp :
         {&s.pszApplication, &s.pszComponent, &s.pszVersion, &s.pszDumpBaseName, &s.pszComponentVersion}) {
        std::free(*pp);
        *pp = nullptr;
    }
}

// A configured Windows-side path as it exists here: either separator, names without regard to case.
std::string ToLinuxPath(const char* pszPath) {
    std::string path(pszPath);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    // Trailing separators go, but a lone "/" stays the root.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    std::string resolved = path[0] == '/' ? "/" : "";
    size_t start = path[0] == '/' ? 1 : 0;
    // Stays true while the path so far was found on disk. After the first name that is not found,
    // the rest is appended as written, without further directory searches.
    bool exists = true;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        std::string candidate = resolved + (resolved.empty() || resolved.back() == '/' ? "" : "/") + part;
        struct stat st;
        // An exact match wins; the directory is searched only when there is none. With /data/dumps
        // on disk and no /data/Dumps, "\data\Dumps\" becomes "/data/dumps".
        if (exists && stat(candidate.c_str(), &st) != 0) {
            exists = false;
            if (DIR* dir = opendir(resolved.empty() ? "." : resolved.c_str())) {
                while (dirent* e = readdir(dir)) {
                    if (strcasecmp(e->d_name, part.c_str()) == 0) {
                        candidate =
                            resolved + (resolved.empty() || resolved.back() == '/' ? "" : "/") + e->d_name;
                        exists = true;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        resolved = candidate;
    }
    return resolved;
}

// A text that does not fit is refused whole, since a shortened path would name something else. The
// size includes the terminator: 10 bytes take at most 9 characters.
BOOL Copy(char* pszOut, size_t size, const std::string& text) {
    if (text.size() >= size) {
        pszOut[0] = 0;
        return FALSE;
    }
    std::memcpy(pszOut, text.c_str(), text.size() + 1);
    return TRUE;
}

void LoadSettings(Settings& settings) {
    // Built aside from zeros and assigned at the end, so nothing from an earlier load survives. A
    // missing disable value reads as 0, which means enabled.
    Settings fresh{};
    DWORD dwDisable = 0;
    CVH_UT_MiniDumpHandler::ReadRegistryNumber(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY, VH_FAULTTAP_DISABLE,
                                               &dwDisable);
    fresh.bDisabled = dwDisable != 0;
    char szTool[VH_FAULTTAP_TEXT_SIZE] = {};
    char szData[VH_FAULTTAP_TEXT_SIZE] = {};
    CVH_UT_MiniDumpHandler::ReadRegistryText(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY, VH_FAULTTAP_TOOLPATH,
                                             szTool, sizeof szTool);
    CVH_UT_MiniDumpHandler::ReadRegistryText(HKEY_LOCAL_MACHINE, VH_FAULTTAP_KEY, VH_FAULTTAP_DATAPATH,
                                             szData, sizeof szData);
    // A drive-letter path names nothing here.
    BOOL bDrive = szData[0] != 0 && szData[1] == ':';
    // The tool path is just checked for presence and length here; it is not kept in the settings.
    fresh.bUsable = szTool[0] != 0 && szData[0] != 0 && !bDrive &&
                    std::strlen(szTool) + std::strlen(VH_FAULTTAP_LIBRARY) <= VH_FAULTTAP_PATH_MAX;
    if (fresh.bUsable) {
        std::string folder = ToLinuxPath(szData);
        if (folder.empty() || folder.back() != '/')
            folder += '/';
        // The folder is kept in two forms: szFolder with the path as found here, szShown as
        // configured with a backslash added.
        std::string shown = std::string(szData) + "\\";
        fresh.bUsable = Copy(fresh.szFolder, sizeof fresh.szFolder, folder) &&
                        Copy(fresh.szShown, sizeof fresh.szShown, shown);
        // Measured on the configured form. If it is too long, szIniPath stays empty while the
        // settings remain usable.
        if (shown.size() + std::strlen(VH_FAULTTAP_INI) <= VH_FAULTTAP_PATH_MAX)
            Copy(fresh.szIniPath, sizeof fresh.szIniPath, folder + VH_FAULTTAP_INI);
    }
    settings = fresh;
}

// The handler runs on a stack of its own, so that a stack overflow can still be reported.
void EnsureAltStack() {
    stack_t current{};
    // An alternate stack that is already set for this thread is kept.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return;
    void* pStack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pStack == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = pStack;
    stack.ss_size = kAltStackSize;
    // The mapping is released only on failure; once accepted, it must stay for as long as signals
    // may use it.
    if (sigaltstack(&stack, nullptr) != 0)
        munmap(pStack, kAltStackSize);
}

void OnFatalSignal(int iSignal, siginfo_t* pInfo, void* pContext) {
    State& s = GetState();
    int iIndex = -1;
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == iSignal)
            iIndex = i;
    int iResult = 0;
    // The exchange returns the old value, so exactly one of several threads failing together sees
    // 0 and reports.
    if (__sync_lock_test_and_set(&s.iBusy, 1) == 0) {
        iResult = CVH_UT_MiniDumpHandler::ExceptionFilter(iSignal, pInfo, pContext);
        __sync_lock_release(&s.iBusy);
    } else {
        // One report at a time: a second thread failing meanwhile waits until the first is done, so
        // that its own end does not cut the report short, and then hands its signal on.
        timespec pause{0, 10 * 1000 * 1000};
        // At most 3000 pauses of 10 ms, about 30 seconds, so a report that hangs does not hold
        // this thread forever.
        for (int i = 0; i < 3000 && s.iBusy; ++i)
            nanosleep(&pause, nullptr);
    }
    struct sigaction next {};
    // A result of 1 selects the default action; otherwise the handler found at installation takes
    // over. A thread that waited keeps 0 and takes that second way.
    if (iResult == 1 || iIndex < 0) {
        next.sa_handler = SIG_DFL;
        sigemptyset(&next.sa_mask);
    } else {
        next = s.previous[iIndex];
    }
    // Replacing the action before returning is what keeps the repeated signal from entering this
    // handler again. A raised signal is blocked while the handler runs and arrives on return.
    sigaction(iSignal, &next, nullptr);
    // A fault comes back when the instruction runs again; a sent signal has to be sent again.
    if (pInfo == nullptr || pInfo->si_code <= 0)
        raise(iSignal);
}

} // namespace
} // namespace vhcrash

using vhcrash::GetState;

CVH_UT_MiniDumpHandler::CVH_UT_MiniDumpHandler(const char* pszApplication, const char* pszComponent,
                                               const char* pszVersion, const char* pszDumpBaseName,
                                               const char* pszComponentVersion) {
    vhcrash::State& s = GetState();
    // Another instance already owns the state. This one leaves pOwner alone, so its destructor
    // will do nothing either.
    if (s.pszApplication != nullptr)
        return;
    s.pszApplication = vhcrash::CopyText(pszApplication);
    s.pszComponent = vhcrash::CopyText(pszComponent);
    s.pszVersion = vhcrash::CopyText(pszVersion);
    s.pszDumpBaseName = vhcrash::CopyText(pszDumpBaseName);
    s.pszComponentVersion = vhcrash::CopyText(pszComponentVersion);
    s.pOwner = this;
    s.bNotifyAlerting = TRUE;
    s.bNotifyUser = TRUE;
    // The texts and flags are complete before InstallFilter, so a signal cannot meet them half
    // set.
    SuppressErrorBoxes();
    InstallFilter();
}

CVH_UT_MiniDumpHandler::~CVH_UT_MiniDumpHandler() {
    vhcrash::State& s = GetState();
    if (s.pOwner != this)
        return;
    // Comes before FreeTexts, so that the handler is no longer installed when the texts go away.
    RemoveFilter();
    s.bNotifyAlerting = TRUE;
    s.bNotifyUser = TRUE;
    s.bErrorModeRestored = FALSE;
    vhcrash::FreeTexts(s);
    s.pOwner = nullptr;
}

// Sets a flag in the shared state and makes no system call.
void CVH_UT_MiniDumpHandler::RestoreErrorMode() {
    GetState().bErrorModeRestored = TRUE;
}

void CVH_UT_MiniDumpHandler::SuppressErrorBoxes() {
    GetState().bErrorModeRestored = FALSE;
}

BOOL CVH_UT_MiniDumpHandler::IsErrorModeRestored() {
    return GetState().bErrorModeRestored;
}

void CVH_UT_MiniDumpHandler::InstallFilter() {
    vhcrash::State& s = GetState();
    // Installing twice would save OnFatalSignal as its own predecessor, and handing a signal on
    // would lead back here.
    if (s.bInstalled)
        return;
    vhcrash::LoadSettings(s.settings);
    // The first backtrace loads the unwinder, which must not happen inside the handler.
    void* pFrames[4];
    backtrace(pFrames, 4);
    vhcrash::EnsureAltStack();
    struct sigaction action {};
    action.sa_sigaction = vhcrash::OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // All handled signals are blocked in the thread while its handler runs, so a second one cannot
    // start a nested report.
    for (int iSignal : vhcrash::kSignals)
        sigaddset(&action.sa_mask, iSignal);
    // The former actions are saved by index, the same index OnFatalSignal and RemoveFilter use.
    for (int i = 0; i < vhcrash::kSignalCount; ++i)
        sigaction(vhcrash::kSignals[i], &action, &s.previous[i]);
    s.bInstalled = TRUE;
}

void CVH_UT_MiniDumpHandler::RemoveFilter() {
    vhcrash::State& s = GetState();
    if (!s.bInstalled)
        return;
    for (int i = 0; i < vhcrash::kSignalCount; ++i)
        sigaction(vhcrash::kSignals[i], &s.previous[i], nullptr);
    s.bInstalled = FALSE;
}

BOOL CVH_UT_MiniDumpHandler::IsFilterInstalled() {
    return GetState().bInstalled;
}

// The notify flags belong to the shared state. The owning constructor and destructor set both to
// TRUE, so clearing one has to come after construction.
void CVH_UT_MiniDumpHandler::SetNotifyAlerting() {
    GetState().bNotifyAlerting = TRUE;
}
void CVH_UT_MiniDumpHandler::ClearNotifyAlerting() {
    GetState().bNotifyAlerting = FALSE;
}
BOOL CVH_UT_MiniDumpHandler::GetNotifyAlerting() {
    return GetState().bNotifyAlerting;
}
void CVH_UT_MiniDumpHandler::SetNotifyUser() {
    GetState().bNotifyUser = TRUE;
}
void CVH_UT_MiniDumpHandler::ClearNotifyUser() {
    GetState().bNotifyUser = FALSE;
}
BOOL CVH_UT_MiniDumpHandler::GetNotifyUser() {
    return GetState().bNotifyUser;
}

BOOL CVH_UT_MiniDumpHandler::ReadRegistryNumber(HKEY hRoot, const char* pszKey, const char* pszValue,
                                                DWORD* pdwValue) {
    if (pdwValue == nullptr)
        return FALSE;
    *pdwValue = 0;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return FALSE;
    DWORD dwType = 0;
    DWORD dwData = 0;
    // Size in and out: the buffer size goes in, the stored size comes back and must again be that
    // of a DWORD.
    DWORD dwSize = sizeof dwData;
    LSTATUS status =
        RegQueryValueExA(hKey, pszValue, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwData), &dwSize);
    RegCloseKey(hKey);
    // The value passes through dwData, so after a wrong type or size the caller still sees 0.
    if (status != ERROR_SUCCESS || dwType != REG_DWORD || dwSize != sizeof dwData)
        return FALSE;
    *pdwValue = dwData;
    return TRUE;
}

BOOL CVH_UT_MiniDumpHandler::ReadRegistryText(HKEY hRoot, const char* pszKey, const char* pszValue,
                                              char* pszText, DWORD dwSize) {
    if (pszText == nullptr || dwSize == 0)
        return FALSE;
    // Empty from the start, so failures read as an empty text even if the result is ignored.
    pszText[0] = 0;
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(hRoot, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return FALSE;
    DWORD dwType = 0;
    DWORD dwRead = dwSize;
    LSTATUS status =
        RegQueryValueExA(hKey, pszValue, nullptr, &dwType, reinterpret_cast<BYTE*>(pszText), &dwRead);
    RegCloseKey(hKey);
    BOOL bText = dwType == REG_SZ || dwType == REG_EXPAND_SZ;
    // A text that fills the buffer without its terminator was not read whole.
    if (status != ERROR_SUCCESS || !bText || (dwRead == dwSize && pszText[dwSize - 1] != 0)) {
        // The query may have left part of a value in the buffer.
        pszText[0] = 0;
        return FALSE;
    }
    // Registry texts may lack a terminator. Three bytes "abc" in a buffer of 10 get a 0 at index
    // 3; a full buffer already ends in 0.
    pszText[dwRead < dwSize ? dwRead : dwSize - 1] = 0;
    return TRUE;
}
