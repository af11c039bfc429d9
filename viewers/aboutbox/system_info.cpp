/*
 * Finds and starts the system-information program and hands the support address to the shell. The
 * program's path comes from the registry, with a file in the system directory as the fallback, and
 * StartSystemInfo looks it up afresh on each call. The functions share no state and show nothing
 * to the user: a failure comes back as an empty path or as false.
 */
#include "viewers/aboutbox/system_info.h"
#include "winrt/processthreads.h"
#include "winrt/profile.h"
#include "winrt/registry.h"
#include "winrt/shellhelp.h"
#include "winrt/stringapiset.h"
#include <vector>

namespace aboutbox {

namespace {

bool RegistryPath(std::string* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Shared Tools\\MSInfo", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    // One byte more than the size given to the query, so a value stored without its terminator
    // still ends in a zero.
    char value[521] = {};
    DWORD size = 520;
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    *path = value;
    return true;
}

std::u16string Wide(const std::string& text) {
    std::vector<WCHAR> wide(text.size() + 1, 0);
    const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    return std::u16string(reinterpret_cast<const char16_t*>(wide.data()), n > 0 ? n : 0);
}

} // namespace

std::string SystemInfoPath() {
    std::string path;
    if (RegistryPath(&path))
        return path;
    char system[260] = {};
    if (GetSystemDirectoryA(system, sizeof system) == 0)
        return std::string();
    return std::string(system) + "\\winmsd.exe";
}

bool StartSystemInfo() {
    const std::string path = SystemInfoPath();
    if (path.empty())
        return false;
    // CreateProcessW may write into its command line, so it gets a mutable copy of the path.
    std::u16string line = Wide(path);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, reinterpret_cast<LPWSTR>(line.data()), nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process))
        return false;
    // The started program runs on without these handles; left open, they would leak with each
    // click.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

bool OpenSupportAddress(const std::string& address) {
    const HINSTANCE result = ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<uintptr_t>(result) > 32;
}

} // namespace aboutbox
