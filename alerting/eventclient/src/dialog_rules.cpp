// The server-name rule and the central folder's checks.
#include "dialog_rules.h"

#include "alerting/common/include/alvpaths.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"

#include <cstdio>

namespace kveventu {
namespace {

// Judges what a user enters for a server or for a central folder. The server name is checked
// against text rules, while FolderQuestion probes the disk by really creating and opening files,
// so the rights of the running user decide its answer. The helpers release each handle they open
// before returning.
LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

std::u16string Child(const std::u16string& folder, const std::u16string& name) {
    if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/')
        return folder + u'\\' + name;
    return folder + name;
}

// A file made and removed again; a number of its own per process and call so that two checks never
// meet on one name.
bool CanMakeFile(const std::u16string& folder) {
    static unsigned calls = 0;
    char name[16];
    std::snprintf(name, sizeof name, "%08u.TMP", (GetCurrentProcessId() * 131u + ++calls) % 100000000u);
    std::u16string path = Child(folder, std::u16string(name, name + 12));
    // CREATE_NEW fails when the name is already there, so the check neither overwrites nor deletes
    // a file it did not make.
    HANDLE h = CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return DeleteFileW(W(path)) != FALSE;
}

bool CanRead(const std::u16string& path) {
    HANDLE h = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

} // namespace

bool ServerNameAcceptable(const std::u16string& text) {
    if (text.empty() || text == u"Local Computer")
        return true;
    if (!ValidatePathName(W(text), VPN_ALLOW_PATH | VPN_ALLOW_BLANKS) ||
        (text.size() >= 2 && text[1] == u':'))
        return false;
    // "\\ALERTS" leaves "ALERTS", 6 characters, which passes; "\\" alone leaves an empty name and
    // is refused.
    std::u16string name = text.rfind(u"\\\\", 0) == 0 ? text.substr(2) : text;
    return !name.empty() && name.size() <= 16 && name.find_first_of(u"\\/ ") == std::u16string::npos;
}

int FolderQuestion(const std::u16string& folder) {
    DWORD attributes = GetFileAttributesW(W(folder));
    if (folder.empty() || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return 14;
    // The order decides which question appears: a folder that is neither writable nor holds the
    // text file gives 17, not 16.
    if (!CanMakeFile(folder))
        return 17;
    if (!CanRead(Child(folder, u"CENTALRT.TXT")))
        return 16;
    return 0;
}

} // namespace kveventu
