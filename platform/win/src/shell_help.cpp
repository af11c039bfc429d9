// Special folders and the recording help viewers.
#include "winrt/shellhelp.h"
#include "file_text.h"
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

namespace {

// Answers folder queries with the Documents directory under HOME, and logs help requests without
// showing anything. Both SHGetFolderPath variants take their result from PersonalFolder and differ
// in how they fit it into the caller's buffer. The log is shared by all threads and is touched
// only under helpMutex.
std::mutex helpMutex;
std::vector<WinRtHelpCall> helpCalls;

HRESULT PersonalFolder(int folder, std::string* path) {
    // The low byte selects the folder; flag bits above it are ignored.
    if ((folder & 0xFF) != CSIDL_PERSONAL)
        return E_INVALIDARG;
    const char* home = std::getenv("HOME");
    *path = std::string(home != nullptr && *home != '\0' ? home : "/") + "/Documents";
    struct stat st;
    // S_FALSE means the directory does not exist, yet the path is filled in and the callers still
    // deliver it.
    return stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? S_OK : S_FALSE;
}

void Record(const char* function, LPCWSTR file, UINT command, uint64_t data) {
    std::lock_guard lock(helpMutex);
    helpCalls.push_back(
        {function, file != nullptr ? winrt::text::ToUtf8(file) : std::string(), command, data});
}

} // namespace

HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path) {
    std::string found;
    HRESULT hr = PersonalFolder(folder, &found);
    if (hr == E_INVALIDARG || path == nullptr)
        return E_INVALIDARG;
    // strncpy pads with zeros up to its limit, so the caller's buffer must really hold MAX_PATH
    // characters.
    std::strncpy(path, found.c_str(), MAX_PATH - 1);
    path[MAX_PATH - 1] = '\0';
    return hr;
}

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
    std::string found;
    HRESULT hr = PersonalFolder(folder, &found);
    if (hr == E_INVALIDARG || path == nullptr)
        return E_INVALIDARG;
    std::u16string wide = winrt::text::ToUtf16(found);
    // Leaves room for the terminator: at most MAX_PATH - 1 units are copied.
    if (wide.size() >= MAX_PATH)
        wide.resize(MAX_PATH - 1);
    std::copy(wide.begin(), wide.end(), path);
    path[wide.size()] = u'\0';
    return hr;
}

HWND HtmlHelpW(HWND, LPCWSTR file, UINT command, ULONG_PTR data) {
    Record("HtmlHelp", file, command, data);
    return nullptr;
}

BOOL WinHelpW(HWND, LPCWSTR file, UINT command, ULONG_PTR data) {
    Record("WinHelp", file, command, data);
    return TRUE;
}

// Returns a copy, so the caller can read it while other threads go on recording.
std::vector<WinRtHelpCall> WinRtHelpCalls() {
    std::lock_guard lock(helpMutex);
    return helpCalls;
}
