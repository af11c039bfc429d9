// Terminal-server sessions: the console, and a listener on a computer that counts as a terminal
// server.  Blocks handed out are single allocations that WTSFreeMemory frees.
#include "computer_name.h"
#include "file_text.h"
#include "winrt/sysinfo.h"
#include "winrt/winuser.h"
#include "winrt/wtsapi32.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Answers session queries from a small table built anew for each call. Sessions lists the active
// console as session 0 and adds a listener when TerminalServer says so; Find looks an id up in
// that list. The enumerate and query calls copy their results into malloc blocks, which the caller
// gives back through WTSFreeMemory, and WTSSendMessageW shows a message box for a session that is
// not the listener.
struct Session {
    DWORD id;
    std::u16string station;
    WTS_CONNECTSTATE_CLASS state;
};

bool TerminalServer() {
    OSVERSIONINFOEXW info{};
    // GetVersionExW tells the EX form from the shorter one by this size, so it must be set before
    // the call. A failed call counts as not being a terminal server.
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)) && (info.wSuiteMask & VER_SUITE_TERMINAL);
}

std::vector<Session> Sessions() {
    std::vector<Session> all{{0, u"Console", WTSActive}};
    if (TerminalServer())
        all.push_back({65536, u"RDP-Tcp", WTSListen});
    return all;
}

// The pointer leads into all, so it is valid only while the caller's vector lives unchanged.
// WTS_CURRENT_SESSION stands for the console, and an unknown id gives nullptr.
const Session* Find(const std::vector<Session>& all, DWORD id) {
    if (id == WTS_CURRENT_SESSION)
        id = 0;
    for (const Session& s : all)
        if (s.id == id)
            return &s;
    return nullptr;
}

std::u16string UserName() {
    // The first variable that is set and not empty wins: with USERNAME empty and USER set, USER is
    // used.
    for (const char* name : {"USERNAME", "USER", "LOGNAME"})
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
            return winrt::text::ToUtf16(value);
    return u"Administrator";
}

// A block holding the text with its terminator.
LPWSTR TextBlock(const std::u16string& text, DWORD* bytes) {
    // The terminator is counted: "Console" takes (7 + 1) * 2 = 16 bytes and an empty text 2. On
    // failure bytes is left unchanged.
    size_t size = (text.size() + 1) * sizeof(char16_t);
    auto* block = static_cast<char16_t*>(std::malloc(size));
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, text.c_str(), size);
    *bytes = static_cast<DWORD>(size);
    return reinterpret_cast<LPWSTR>(block);
}

} // namespace

BOOL WTSEnumerateSessionsW(HANDLE server, DWORD reserved, DWORD version, PWTS_SESSION_INFOW* sessions,
                           DWORD* count) {
    if (server != WTS_CURRENT_SERVER_HANDLE || reserved != 0 || version != 1 || sessions == nullptr ||
        count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Session> all = Sessions();
    // The records first, the station names after them, all in one block.
    size_t size = all.size() * sizeof(WTS_SESSION_INFOW);
    // Both station names have 7 characters, so a terminal server needs two records plus 2 * 16 =
    // 32 bytes of text.
    for (const Session& s : all)
        size += (s.station.size() + 1) * sizeof(char16_t);
    auto* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    auto* records = reinterpret_cast<WTS_SESSION_INFOW*>(block);
    char* text = block + all.size() * sizeof(WTS_SESSION_INFOW);
    for (size_t i = 0; i < all.size(); ++i) {
        size_t bytes = (all[i].station.size() + 1) * sizeof(char16_t);
        std::memcpy(text, all[i].station.c_str(), bytes);
        // The name pointer leads into the same block and dies with it, so callers must copy the
        // names they want to keep.
        records[i] = {all[i].id, reinterpret_cast<LPWSTR>(text), all[i].state};
        text += bytes;
    }
    *sessions = records;
    *count = static_cast<DWORD>(all.size());
    return TRUE;
}

BOOL WTSQuerySessionInformationW(HANDLE server, DWORD session, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 DWORD* bytes) {
    if (server != WTS_CURRENT_SERVER_HANDLE || buffer == nullptr || bytes == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Session> all = Sessions();
    const Session* s = Find(all, session);
    if (s == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    bool listener = s->state == WTSListen;
    // These two classes return a DWORD rather than text, so the caller must read the buffer as a
    // DWORD pointer.
    if (infoClass == WTSSessionId || infoClass == WTSConnectState) {
        auto* value = static_cast<DWORD*>(std::malloc(sizeof(DWORD)));
        if (value == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        *value = infoClass == WTSSessionId ? s->id : static_cast<DWORD>(s->state);
        *buffer = reinterpret_cast<LPWSTR>(value);
        *bytes = sizeof(DWORD);
        return TRUE;
    }
    std::u16string text;
    switch (infoClass) {
    case WTSUserName:
        text = listener ? u"" : UserName();
        break;
    case WTSWinStationName:
        text = s->station;
        break;
    case WTSDomainName:
        text = listener ? u"" : winrt::ComputerNameW();
        break;
    case WTSInitialProgram:
    case WTSApplicationName:
    case WTSWorkingDirectory:
    case WTSOEMId:
    case WTSClientName:
        // These classes are accepted but have no value here: text stays empty and the caller gets
        // a block of 2 bytes, just the terminator.
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *buffer = TextBlock(text, bytes);
    if (*buffer == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

BOOL WTSSendMessageW(HANDLE server, DWORD session, LPWSTR title, DWORD titleLength, LPWSTR message,
                     DWORD messageLength, DWORD style, DWORD timeout, DWORD* response, BOOL wait) {
    (void)timeout;
    if (server != WTS_CURRENT_SERVER_HANDLE || response == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Session> all = Sessions();
    const Session* s = Find(all, session);
    // The listener takes no messages, so it is refused like an unknown session.
    if (s == nullptr || s->state == WTSListen) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The lengths count bytes and the texts need not end with a zero.
    std::u16string caption(reinterpret_cast<const char16_t*>(title != nullptr ? title : u""),
                           title != nullptr ? titleLength / 2 : 0);
    // A messageLength of 10 gives 5 characters; a null message gives an empty text whatever its
    // length says.
    std::u16string text(reinterpret_cast<const char16_t*>(message != nullptr ? message : u""),
                        message != nullptr ? messageLength / 2 : 0);
    int answer = MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                             reinterpret_cast<LPCWSTR>(caption.c_str()), style);
    *response = wait ? static_cast<DWORD>(answer) : IDASYNC;
    return TRUE;
}

void WTSFreeMemory(LPVOID memory) {
    std::free(memory);
}

BOOL ProcessIdToSessionId(DWORD processId, DWORD* session) {
    // Signal 0 sends nothing and only tests that the process exists. EPERM means that it exists
    // but may not be signalled, so it counts. 0 is refused beforehand, as kill would take it for
    // the caller's own process group.
    if (session == nullptr || processId == 0 ||
        (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *session = 0;
    return TRUE;
}
