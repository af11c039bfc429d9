/*
 * Looks for a process name in a snapshot of the process list, keeping an unreadable list (nullopt)
 * apart from a name not found (false).
 */
#include "VhxProcesses.h"

#include <strings.h>

#include "winrt/tlhelp32.h"

namespace vhx {

std::optional<bool> InstanceProcessRuns(const std::string& strName) {
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return std::nullopt;
    PROCESSENTRY32 entry{};
    // Process32First requires the structure's size to be set beforehand.
    entry.dwSize = sizeof entry;
    bool bRuns = false;
    // The walk ends at the first match or with the list.
    for (BOOL bMore = Process32First(hSnapshot, &entry); bMore && !bRuns;
         bMore = Process32Next(hSnapshot, &entry))
        bRuns = ::strcasecmp(entry.szExeFile, strName.c_str()) == 0;
    CloseHandle(hSnapshot);
    return bRuns;
}

} // namespace vhx
