// Appending, splitting and testing path names.
#include <cstring>
#include "alerting/common/include/alvpaths.h"
#include "winrt/fileapi.h"

namespace {

// Tests and edits null-terminated wide paths by index, without shared state. Length gives 0 for
// null, so the callers can measure first and check their arguments afterwards. AppendPathPart and
// ServerOfUncPath write into the caller's buffer and check the room before the first write, while
// SplitPath builds new strings. IsDirectoryName is the one function that asks the file system; the
// others judge the text alone.
size_t Length(LPCWSTR text) {
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

bool IsLetter(WCHAR c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

BOOL AppendPathPart(LPWSTR buffer, size_t size, LPCWSTR part) {
    size_t have = Length(buffer);
    size_t add = Length(part);
    // The room for a separator and the terminator is counted even if the separator turns out not
    // to be needed: "ab\" plus "c" is refused at size 6 (3 + 1 + 2), though the result takes 5.
    if (!buffer || !part || have == 0 || have + add + 2 >= size)
        return FALSE;
    bool endsWith = buffer[have - 1] == '\\';
    bool startsWith = add > 0 && part[0] == '\\';
    if (endsWith && startsWith)
        ++part, --add;
    else if (!endsWith && !startsWith)
        buffer[have++] = '\\';
    std::memcpy(buffer + have, part, add * sizeof(WCHAR));
    buffer[have + add] = 0;
    return TRUE;
}

BOOL HasDriveLetter(LPCWSTR path) {
    return path && IsLetter(path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == 0);
}

LPCWSTR FirstWildcard(LPCWSTR path) {
    for (WCHAR wanted : {u'*', u'?'})
        for (LPCWSTR p = path; p && *p; ++p)
            if (*p == wanted)
                return p;
    return nullptr;
}

void SplitPath(LPCWSTR path, std::u16string& directory, std::u16string& file) {
    std::u16string whole(reinterpret_cast<const char16_t*>(path ? path : u""), Length(path));
    size_t drive = whole.size() >= 2 && IsLetter(whole[0]) && whole[1] == ':' ? 2 : 0;
    size_t slash = whole.find_last_of(u"\\/");
    size_t nameStart = slash == std::u16string::npos || slash < drive ? drive : slash + 1;
    std::u16string dir = whole.substr(drive, nameStart - drive);
    // For "C:\file.txt" this part is "\" and becomes empty, which leaves the directory "C:". The
    // exact text "\\" stays, so that "\\file" still shows its UNC start.
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/') && dir != u"\\\\")
        dir.pop_back();
    directory = whole.substr(0, drive) + dir;
    file = whole.substr(nameStart);
}

BOOL ServerOfUncPath(LPCWSTR path, size_t size, LPWSTR server) {
    if (!path || path[0] != '\\' || path[1] != '\\' || !server)
        return FALSE;
    size_t end = 2;
    while (path[end] && path[end] != '\\')
        ++end;
    size_t n = end - 2;
    // "\\SRV2\share" has n = 4 and needs a size of at least 5.
    if (n + 1 > size)
        return FALSE;
    std::memcpy(server, path + 2, n * sizeof(WCHAR));
    server[n] = 0;
    return TRUE;
}

BOOL IsDirectoryName(LPCWSTR path) {
    if (!path || !*path)
        return FALSE;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
    return IsLetter(path[0]) && path[1] == ':' && (path[2] == 0 || (path[2] == '\\' && path[3] == 0));
}
