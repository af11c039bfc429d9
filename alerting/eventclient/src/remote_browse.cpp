// The remote folder browser's drives, entries and paths.
#include "remote_browse.h"

#include "alerting/common/include/alvpaths.h"
#include "winrt/devices.h"
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/winnetwk.h"

#include <algorithm>

namespace kveventu::browse {
namespace {

// Lists the drives of this or another computer, reads the entries of a folder and converts between
// the browser's item texts and real paths. The texts from a drive downwards go through SearchPath,
// which gives a path in the form Entries searches; ItemPath starts from the same result and undoes
// the share form. An empty computer name stands for this computer.
LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

std::u16string Folded(const std::u16string& text) {
    std::u16string out = text;
    std::transform(out.begin(), out.end(), out.begin(), Upper);
    return out;
}

// 0 means that the drive is not listed: a letter without a drive, a RAM disk and an unknown type
// all end there.
int ImageOf(UINT type) {
    switch (type) {
    case DRIVE_REMOVABLE:
        return kRemovable;
    case DRIVE_FIXED:
        return kFixed;
    case DRIVE_REMOTE:
        return kNetwork;
    case DRIVE_CDROM:
        return kCdRom;
    default:
        return 0;
    }
}

} // namespace

std::vector<Drive> Drives(const std::u16string& computer) {
    std::vector<Drive> drives;
    for (char16_t letter = u'A'; letter <= u'Y'; ++letter) {
        std::u16string text{letter, u':'};
        if (computer.empty()) {
            int image = ImageOf(GetDriveTypeW(W(text + u"\\")));
            if (image != 0)
                drives.push_back({text, image});
        } else if (GetDriveTypeW(W(u"\\\\" + computer + u"\\" + letter + u"$\\")) == DRIVE_REMOTE) {
            drives.push_back({text, kNetwork});
        }
    }
    return drives;
}

std::u16string SearchPath(const std::u16string& computer, const std::vector<std::u16string>& texts) {
    if (texts.empty())
        return {};
    std::u16string path;
    for (const std::u16string& text : texts) {
        if (!path.empty())
            path += u'\\';
        path += text;
    }
    path += u"\\*.*";
    // Only a path that starts with a drive is moved to the share: for NAME, "D:\data\*.*" becomes
    // "D$\data\*.*" and then "\\NAME\D$\data\*.*".
    if (!computer.empty() && path.size() > 1 && path[1] == u':') {
        path[1] = u'$';
        path = u"\\\\" + computer + u"\\" + path;
    }
    return path;
}

std::u16string ItemPath(const std::u16string& computer, const std::vector<std::u16string>& texts) {
    std::u16string path = SearchPath(computer, texts);
    size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos)
        return {};
    path.erase(slash);
    if (computer.empty())
        return path;
    // \\NAME\X$[\rest] to X:[\rest]
    size_t share = computer.size() + 3;
    // Two backslashes, the name and one more backslash come before the drive letter. For NAME,
    // share is 7, path[7] is D, path[8] is $ and the rest starts at 9. A path that is too short or
    // lacks the $ is returned as it is.
    if (path.size() < share + 2 || path[share + 1] != u'$')
        return path;
    return std::u16string{Upper(path[share]), u':'} + path.substr(share + 2);
}

bool Entries(const std::u16string& searchPath, bool foldersOnly, const std::u16string& patterns,
             std::vector<Entry>* entries) {
    entries->clear();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(W(searchPath), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        std::u16string name(reinterpret_cast<const char16_t*>(data.cFileName));
        if (name == u"." || name == u"..")
            continue;
        bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Folders pass whatever the patterns say, so the list still offers a way down to matching
        // files below them.
        if (!folder && (foldersOnly || (!patterns.empty() && !MatchPatternList(W(patterns), W(name)))))
            continue;
        entries->push_back({name, folder});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // Folding covers a to z only; other letters are ordered by their code.
    std::sort(entries->begin(), entries->end(),
              [](const Entry& a, const Entry& b) { return Folded(a.name) < Folded(b.name); });
    return true;
}

bool OkEnabled(const std::u16string& path, bool fileRequired, bool itemIsFile) {
    return !path.empty() && (!fileRequired || itemIsFile);
}

std::u16string WithShareName(const std::u16string& path) {
    if (path.size() < 2 || path[1] != u':')
        return path;
    WCHAR remote[1024];
    DWORD length = 1024;
    std::u16string local = path.substr(0, 2);
    // The call wants the bare drive, "X:". With X: connected to \\SRV\pub, "X:\data" becomes
    // "\\SRV\pub\data"; a drive without a connection leaves the path unchanged.
    if (WNetGetConnectionW(W(local), remote, &length) != ERROR_SUCCESS)
        return path;
    return std::u16string(reinterpret_cast<const char16_t*>(remote)) + path.substr(2);
}

} // namespace kveventu::browse
