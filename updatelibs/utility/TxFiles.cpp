// The file and folder functions over the Windows file calls.
#include <cstring>
#include <string>
#include "TxExport.h"
#include "TxFiles.h"
#include "Txkrnl32.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"
#include "winrt/timeapi.h"

#ifndef FILE_ATTRIBUTE_COMPRESSED
// The attribute table below needs this name, so it is supplied when the included Windows headers
// lack it.
#define FILE_ATTRIBUTE_COMPRESSED 0x00000800
#endif
#ifndef FILE_ATTRIBUTE_OFFLINE
#define FILE_ATTRIBUTE_OFFLINE 0x00001000
#endif

namespace {

// Ties one library attribute bit to its Windows counterpart, because the two sets number the same
// attributes differently.
struct BitPair {
    int library;
    DWORD windows;
};

// Both attribute functions walk this table, one in each direction. Passing bits through
// untranslated would change their meaning: 0x01 is archive to the library but read-only to
// Windows.
constexpr BitPair kBits[] = {
    {TX_ATTR_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},       {TX_ATTR_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY},
    {TX_ATTR_HIDDEN, FILE_ATTRIBUTE_HIDDEN},         {TX_ATTR_NORMAL, FILE_ATTRIBUTE_NORMAL},
    {TX_ATTR_READONLY, FILE_ATTRIBUTE_READONLY},     {TX_ATTR_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
    {TX_ATTR_COMPRESSED, FILE_ATTRIBUTE_COMPRESSED}, {TX_ATTR_OFFLINE, FILE_ATTRIBUTE_OFFLINE},
};

// Looks the path up in its directory without opening the file, so another program's lock on it
// does not matter. The search handle is closed at once because only the first match is wanted. On
// false the caller must not read `data`.
bool Found(const char* path, WIN32_FIND_DATAA* data) {
    if (!path)
        return false;
    HANDLE search = FindFirstFileA(path, data);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// Shared by FileOpen and FileOpenOffLine. Every refusal made here sets the last error, so a caller
// can ask GetLastError just as after a failed CreateFileA.
HANDLE Open(const char* path, int mode, bool refuseOffline) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The offline test must come before CreateFileA so that such a file is turned down without
    // being opened. When the attributes cannot be read, the code goes on and lets CreateFileA
    // report the reason.
    if (refuseOffline) {
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_OFFLINE)) {
            SetLastError(ERROR_INVALID_ACCESS);
            return INVALID_HANDLE_VALUE;
        }
    }
    // An unlisted mode keeps access 0, which gives a handle that can query the file but neither
    // read nor write it. Mode 1 reads and writes, and 2, 4 and 7 read. They differ in what others
    // may do meanwhile: 2 admits readers, 4 also writers, 7 nobody.
    DWORD access = 0, share = FILE_SHARE_READ;
    switch (mode) {
    case 1:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    case 2:
        access = GENERIC_READ;
        break;
    case 4:
        access = GENERIC_READ;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    case 7:
        access = GENERIC_READ;
        share = 0;
        break;
    default:
        break;
    }
    // OPEN_EXISTING means that no mode ever creates a file; FileCreate does that.
    return CreateFileA(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A move of zero bytes from the current place returns the position and leaves it unchanged.
DWORD Position(HANDLE file) {
    return SetFilePointer(file, 0, nullptr, FILE_CURRENT);
}

bool CopyName(const char* name, char* buffer, int size) {
    size_t n = std::strlen(name);
    if (n + 1 > static_cast<size_t>(size)) {
        std::memcpy(buffer, name, static_cast<size_t>(size));
        return true;
    }
    std::memcpy(buffer, name, n + 1);
    return true;
}

} // namespace

namespace txkrnl {

// File times are kept in UTC and MS-DOS words in local time, hence the extra step. The MS-DOS
// format starts at 1980 and counts seconds in twos, so earlier times fail and odd seconds are
// lost.
bool ToDosDateTime(const FILETIME& time, WORD* date, WORD* dosTime) {
    FILETIME local;
    return FileTimeToLocalFileTime(&time, &local) && FileTimeToDosDateTime(&local, date, dosTime);
}

// The same two steps in reverse order: unpack the words into a local time, then shift it to UTC.
bool FromDosDateTime(WORD date, WORD dosTime, FILETIME* time) {
    FILETIME local;
    return DosDateTimeToFileTime(date, dosTime, &local) && LocalFileTimeToFileTime(&local, time);
}

} // namespace txkrnl

// A folder does not count as a file here, so for one path at most one of FileExists and
// FolderExists answers 1. A null path is treated as a missing one.
TX_EXPORT int FileExists(const char* path) {
    DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TX_EXPORT int FolderExists(const char* path) {
    DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TX_EXPORT int FolderCanCreate(int, int) {
    return 0;
}

// Returns 1 for a path that is not there, 2 for a drive root, 3 for a folder and 4 for a file.
TX_EXPORT int FileSystemGetType(const char* path) {
    DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return 1;
    // The root must be tested before the directory bit, which it carries too. Three characters are
    // required: "C:\" gives 2, while "C:" alone falls through to 3. A null path has already left
    // above, so strlen is not reached with it.
    if (std::strlen(path) == 3 && path[1] == ':')
        return 2;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 3 : 4;
}

// CREATE_ALWAYS empties a file that already exists, and the zero share mode keeps everyone else
// out until the handle is closed.
TX_EXPORT HANDLE FileCreate(const char* path) {
    if (!path)
        return INVALID_HANDLE_VALUE;
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

TX_EXPORT HANDLE FileOpen(const char* path, int mode) {
    return Open(path, mode, false);
}

TX_EXPORT HANDLE FileOpenOffLine(const char* path, int mode) {
    return Open(path, mode, true);
}

TX_EXPORT int FileClose(HANDLE file) {
    return CloseHandle(file);
}

// Origin 1 is the end and 2 the current place, the reverse of C's SEEK_CUR and SEEK_END; other
// values mean the beginning. So distance -10 with origin 1 lands ten bytes before the end.
TX_EXPORT int FileSeek(HANDLE file, int distance, int origin) {
    DWORD method = origin == 1 ? FILE_END : origin == 2 ? FILE_CURRENT : FILE_BEGIN;
    DWORD position = SetFilePointer(file, distance, nullptr, method);
    return position == INVALID_SET_FILE_POINTER ? -1 : static_cast<int>(position);
}

// A negative count is refused because as a DWORD it would become a huge one. The result may be
// smaller than `count` near the end of the file, and 0 means either the end or a failure.
TX_EXPORT int FileRead(HANDLE file, void* buffer, int count) {
    DWORD read = 0;
    if (count < 0 || !ReadFile(file, buffer, static_cast<DWORD>(count), &read, nullptr))
        return 0;
    return static_cast<int>(read);
}

TX_EXPORT int FileWrite(HANDLE file, const void* buffer, int count) {
    DWORD written = 0;
    if (count < 0 || !WriteFile(file, buffer, static_cast<DWORD>(count), &written, nullptr))
        return 0;
    return static_cast<int>(written);
}

TX_EXPORT int FileDelete(const char* path) {
    return path && DeleteFileA(path);
}

// Measures by moving to the end and back, so the handle must be seekable and must not be used by
// another thread meanwhile. The result 0 means an empty file or a failure.
TX_EXPORT int FileLength(HANDLE file) {
    DWORD here = Position(file);
    if (here == INVALID_SET_FILE_POINTER)
        return 0;
    DWORD end = SetFilePointer(file, 0, nullptr, FILE_END);
    // The old position is put back before the result is judged, so reads and writes continue where
    // they were.
    SetFilePointer(file, static_cast<LONG>(here), nullptr, FILE_BEGIN);
    return end == INVALID_SET_FILE_POINTER ? 0 : static_cast<int>(end);
}

// Compares the position with the length instead of trying a read, so a newly opened empty file is
// at its end at once.
TX_EXPORT int FileEof(HANDLE file) {
    DWORD here = Position(file);
    return here != INVALID_SET_FILE_POINTER && static_cast<int>(here) == FileLength(file);
}

// Opens with mode 2, which does not share writing, so a file that another program holds open for
// writing gives 0 like a missing one. FileGetSize avoids the open and reports success apart from
// the size.
TX_EXPORT int FileSize(const char* path) {
    HANDLE file = FileOpen(path, 2);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    int end = FileSeek(file, 0, 1);
    CloseHandle(file);
    return end < 0 ? 0 : end;
}

TX_EXPORT int FileGetSize(const char* path, int* size) {
    WIN32_FIND_DATAA data;
    bool found = Found(path, &data);
    if (size)
        *size = found ? static_cast<int>(data.nFileSizeLow) : 0;
    return found;
}

// Works by path on an existing file, through the C runtime; _chsize fills any added part with
// zeros. Binary mode keeps the runtime from treating a Ctrl-Z at the end as a text mark.
TX_EXPORT int FileSetSize(const char* path, int size) {
    if (!path || size < 0)
        return 0;
    int fd = _open(path, _O_BINARY | _O_RDWR);
    if (fd < 0)
        return 0;
    bool done = _chsize(fd, size) == 0;
    // _close stands first so that the descriptor is released even when the resize failed.
    return _close(fd) == 0 && done;
}

// SetEndOfFile cuts or extends the file at the current position, so the pointer has to move first,
// and it stays at the new end afterwards.
TX_EXPORT int FileChangeSize(HANDLE file, int size) {
    if (size < 0 || SetFilePointer(file, size, nullptr, FILE_BEGIN) != static_cast<DWORD>(size))
        return 0;
    return SetEndOfFile(file);
}

TX_EXPORT int FileGetLastAccess(const char* path, uint8_t* hour, uint8_t* minute, uint8_t* second,
                                uint8_t* year, uint8_t* month, uint8_t* day) {
    WIN32_FIND_DATAA data;
    WORD date = 0, time = 0;
    bool ok = Found(path, &data) && txkrnl::ToDosDateTime(data.ftLastAccessTime, &date, &time);
    // The values start at zero, so after a failure each output that was given reads 0 rather than
    // keeping its old content.
    uint8_t values[6] = {};
    if (ok) {
        // The time word holds hour, minute and half-seconds in 5, 6 and 5 bits: 28079 gives 13, 45
        // and 15 * 2 = 30.
        values[0] = static_cast<uint8_t>(time >> 11);
        values[1] = static_cast<uint8_t>((time >> 5) & 63);
        values[2] = static_cast<uint8_t>((time & 31) * 2);
        // The date word counts years from 1980, and adding 80 makes that a count from 1900. Seven
        // bits of year reach 207 at most, which still fits a byte.
        values[3] = static_cast<uint8_t>((date >> 9) + 80);
        values[4] = static_cast<uint8_t>((date >> 5) & 15);
        values[5] = static_cast<uint8_t>(date & 31);
    }
    uint8_t* outs[6] = {hour, minute, second, year, month, day};
    for (int i = 0; i < 6; ++i)
        if (outs[i])
            *outs[i] = values[i];
    return ok;
}

TX_EXPORT int FileSetLastAccess(const char* path, int hour, int minute, int second, int year, int month,
                                int day) {
    // Years count from 1900 and the packed form begins at 80; a smaller year would make the
    // shifted value negative.
    if (!path || year < 80)
        return 0;
    // Year 124, month 3, day 15 becomes 44 << 9 | 3 << 5 | 15 = 22639.
    WORD date = static_cast<WORD>(((year - 80) << 9) | (month << 5) | day);
    WORD time = static_cast<WORD>((hour << 11) | (minute << 5) | (second / 2));
    FILETIME access;
    if (!txkrnl::FromDosDateTime(date, time, &access))
        return 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    bool done = SetFileTime(file, nullptr, &access, nullptr);
    CloseHandle(file);
    return done;
}

// The given bits replace the file's whole set, so to add one a caller first reads the others with
// FileGetAttributes. Archive with read-only, 0x11, becomes 0x21 for Windows.
TX_EXPORT int FileSetAttributes(const char* path, int bits) {
    DWORD attributes = 0;
    // SetFileAttributesA cannot change compression, and the offline bit is likewise held back, so
    // a set obtained from FileGetAttributes can be passed in as it is.
    for (const auto& pair : kBits)
        if ((bits & pair.library) && pair.library != TX_ATTR_COMPRESSED && pair.library != TX_ATTR_OFFLINE)
            attributes |= pair.windows;
    return path && SetFileAttributesA(path, attributes);
}

// Windows attributes without an entry in the table are dropped. Since `*bits` is 0 both on failure
// and when nothing matched, the return value has to be checked.
TX_EXPORT int FileGetAttributes(const char* path, int* bits) {
    DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    int result = 0;
    if (attributes != INVALID_FILE_ATTRIBUTES)
        for (const auto& pair : kBits)
            if (attributes & pair.windows)
                result |= pair.library;
    if (bits)
        *bits = result;
    return attributes != INVALID_FILE_ATTRIBUTES;
}

// With 0 as its number, GetTempFileNameA also creates the empty file, which reserves the name.
// Removing that file is left to the caller.
TX_EXPORT int FileGetUniqueName(char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    // GetTempPathA returns 0 on failure and the needed size when the buffer is too small, so both
    // must be excluded before `dir` is used.
    DWORD length = GetTempPathA(sizeof dir, dir);
    if (length == 0 || length >= sizeof dir || GetTempFileNameA(dir, "", 0, name) == 0)
        return 0;
    return CopyName(name, buffer, size);
}

// Like FileGetUniqueName, this leaves an empty file behind, here in the caller's directory, which
// must exist. Windows uses no more than three characters of the prefix.
TX_EXPORT int FileGetUniqueNameEx(const char* prefix, const char* directory, char* buffer, int size) {
    if (!directory || !buffer || size <= 0)
        return 0;
    char name[MAX_PATH + 1];
    if (GetTempFileNameA(directory, prefix ? prefix : "", 0, name) == 0)
        return 0;
    return CopyName(name, buffer, size);
}

// Answers by trying, since rights, read-only media or a bad folder show up only in a real open.
// With `keep` nonzero, a file made by the test stays.
TX_EXPORT int FileCanCreate(const char* path, int keep) {
    if (!path)
        return 0;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        // An existing file is only asked whether it opens for writing; nothing in it changes.
        HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 0;
        CloseHandle(file);
        return 1;
    }
    // CREATE_NEW fails if somebody else made the file after the check above, so their content is
    // not emptied.
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // The handle shares nothing, deletion included, so DeleteFileA would fail while it is still
    // open.
    CloseHandle(file);
    if (!keep)
        DeleteFileA(path);
    return 1;
}
