// Which share a drive is connected to, and the computers of the computers map.
#include "winrt/winnetwk.h"
#include "winrt/winerror.h"

#include "drives.h"
#include "file_text.h"
#include "root.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace {

// Answers which share a drive letter stands for and lists the computers found under the root. Both
// WNetGetConnection forms hand the local name to Connection, which accepts just a letter and a
// colon and passes on the target of a share; they then check the buffer and copy the text out with
// a terminator. Drives and computers are looked up anew on each call, with nothing kept here in
// between.
DWORD Connection(const std::string& local, std::string* remote) {
    bool drive = local.size() == 2 && std::isalpha(static_cast<unsigned char>(local[0])) && local[1] == ':';
    if (!drive)
        return ERROR_BAD_DEVICE;
    winrt::drives::Drive found = winrt::drives::Find(winrt::Root(), local[0]);
    if (found.kind != winrt::drives::Kind::Share)
        return ERROR_NOT_CONNECTED;
    *remote = found.target;
    return ERROR_SUCCESS;
}

} // namespace

DWORD WNetGetConnectionW(LPCWSTR localName, LPWSTR remoteName, LPDWORD length) {
    if (!localName || !length)
        return ERROR_INVALID_PARAMETER;
    std::string remote;
    DWORD result = Connection(winrt::text::ToUtf8(localName), &remote);
    if (result != ERROR_SUCCESS)
        return result;
    std::u16string wide = winrt::text::ToUtf16(remote);
    // The terminator counts, in UTF-16 units: a 12-unit share needs *length of at least 13. A null
    // buffer therefore serves to ask for the size.
    if (!remoteName || *length < wide.size() + 1) {
        *length = static_cast<DWORD>(wide.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::copy(wide.begin(), wide.end(), remoteName);
    remoteName[wide.size()] = 0;
    return ERROR_SUCCESS;
}

DWORD WNetGetConnectionA(LPCSTR localName, LPSTR remoteName, LPDWORD length) {
    if (!localName || !length)
        return ERROR_INVALID_PARAMETER;
    std::string remote;
    DWORD result = Connection(localName, &remote);
    if (result != ERROR_SUCCESS)
        return result;
    // Here the size is in bytes, so a share with non-ASCII letters can need a larger number than
    // the wide form reports.
    if (!remoteName || *length < remote.size() + 1) {
        *length = static_cast<DWORD>(remote.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::copy(remote.begin(), remote.end(), remoteName);
    remoteName[remote.size()] = 0;
    return ERROR_SUCCESS;
}

std::vector<std::string> WinRtKnownComputers() {
    std::vector<std::string> names;
    std::string root = winrt::Root();
    std::error_code ec;
    if (root.empty())
        return names;
    // With ec given, a missing directory yields the end iterator, so the result is an empty list
    // and not an exception.
    for (const auto& entry : std::filesystem::directory_iterator(root + "/computers", ec))
        if (entry.is_directory(ec))
            names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting on the folded names gives callers a stable order
    // that does not depend on case.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return winrt::text::Fold(a) < winrt::text::Fold(b);
    });
    return names;
}
