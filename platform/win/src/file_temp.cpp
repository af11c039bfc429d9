// Temporary file names made unique by creating the file exclusively, the temporary directory, and
// moving and cutting files through their handles.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include "file_path.h"
#include "plshm/segment.h"
#include "root.h"
#include "file_text.h"
#include "winrt/fileapi.h"
#include "winrt/io.h"

namespace {

using winrt::path::ErrorFromErrno;
using winrt::text::ToUtf16;
using winrt::text::ToUtf8;

// Makes temporary names, picks their directory, opens C streams and moves or cuts open files.
// Names are handled as UTF-8 inside and converted when they are copied to the caller. MakeTempName
// creates files under the resolved directory but returns the name with the directory as the caller
// wrote it. The next number to try is kept between calls, while a file's position lives in its
// descriptor, so SetEndOfFile cuts where the last move, read or write left it. The stream
// functions report through errno, the others through the last error.
constexpr UINT kLastUnique = 0xFFFF;

// Where this process starts looking, so that processes do not all try the same numbers first; the
// exclusive create alone decides who gets a name.
std::atomic<UINT> g_next{0};

UINT StartNumber() {
    UINT start = g_next.load();
    // 0 means that no start has been chosen yet. The seed is brought into 1 to 0xFFFF, so a chosen
    // start cannot be mistaken for that, nor for the 0 that reports failure.
    if (start == 0) {
        UINT seed = static_cast<UINT>(getpid()) * 2654435761u ^ static_cast<UINT>(time(nullptr));
        start = seed % kLastUnique + 1;
        UINT expected = 0;
        // If another thread was first, the failed exchange has put that thread's number into
        // expected, and this one uses it too.
        if (!g_next.compare_exchange_strong(expected, start))
            start = expected;
    }
    return start;
}

std::string NameFor(const std::string& dir, const std::string& prefix, UINT unique) {
    char digits[8];
    // Four hexadecimal digits, padded with zeros: 0x1A gives "001A". The mask keeps larger values
    // from adding digits.
    std::snprintf(digits, sizeof digits, "%04X", unique & kLastUnique);
    std::string name = dir;
    if (!name.empty() && name.back() != '\\' && name.back() != '/')
        name += '\\';
    // The first three characters of the prefix (UTF-8 is cut on a character boundary).
    size_t cut = 0;
    // cut counts bytes and chars counts characters, so "éabc" is cut after four bytes, which are
    // three characters.
    for (int chars = 0; cut < prefix.size() && chars < 3; ++chars) {
        ++cut;
        while (cut < prefix.size() && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80)
            ++cut;
    }
    return name + prefix.substr(0, cut) + digits + ".tmp";
}

// The name made (and with unique 0 created); 0 and the last error on failure.
UINT MakeTempName(const std::string& dir, const std::string& prefix, UINT unique, std::string* out) {
    // A separator in the prefix would move the file into another directory than the one checked
    // below.
    if (prefix.find_first_of("\\/") != std::string::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::string resolvedDir;
    if (!winrt::path::Resolve(dir.c_str(), &resolvedDir))
        return 0;
    struct stat st;
    if (stat(resolvedDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    // With a number from the caller the name is only put together: no file is created and none is
    // looked for, so the name may be in use. Only the low 16 bits count, so 0x12345 gives "2345"
    // and returns 0x2345.
    if (unique != 0) {
        *out = NameFor(dir, prefix, unique);
        SetLastError(ERROR_SUCCESS);
        return unique & kLastUnique;
    }
    UINT number = StartNumber();
    // As many tries as there are numbers, so each is tried once, wherever the start lies.
    for (UINT tried = 0; tried < kLastUnique; ++tried) {
        std::string name = NameFor(dir, prefix, number);
        UINT current = number;
        // Goes from 0xFFFF back to 1 and so leaves out 0.
        number = number % kLastUnique + 1;
        // The name carries the directory in the caller's spelling, which open may not find, so the
        // last component is put behind the resolved directory.
        std::string leaf = name.substr(name.find_last_of("\\/") + 1);
        std::string path = resolvedDir + "/" + leaf;
        // O_EXCL makes the test and the creation one step, so two processes cannot both get the
        // name. The empty file stays after the close and keeps the name taken.
        int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // Only a taken name is worth another number; an error such as a missing permission
            // would come back for each of them.
            if (errno == EEXIST)
                continue;
            SetLastError(ErrorFromErrno(errno, path));
            return 0;
        }
        close(fd);
        g_next.store(number);
        *out = name;
        SetLastError(ERROR_SUCCESS);
        return current;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

template <typename Char, typename Convert>
UINT CopyOut(UINT result, const std::string& name, Char* out, Convert convert) {
    if (result == 0)
        return 0;
    auto text = convert(name);
    // The length is measured after conversion, in the caller's units, and one place must remain
    // for the terminator. No buffer size is passed in, so the caller has to provide MAX_PATH
    // characters.
    if (text.size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return result;
}

// The first of the variables that is set, with a trailing "/"; "" when none is.
std::string DirectoryFromEnvironment(std::initializer_list<const char*> names) {
    for (const char* var : names) {
        const char* value = std::getenv(var);
        // A variable that is set but empty counts as not set.
        if (value != nullptr && value[0] != '\0') {
            std::string dir = value;
            if (dir.back() != '/' && dir.back() != '\\')
                dir += '/';
            return dir;
        }
    }
    return {};
}

std::string TempDirectory() {
    // The Windows variables first, as there; then the instance's own "temp" under its root, so
    // that instances side by side never share temporary files; then the system's.
    std::string dir = DirectoryFromEnvironment({"TMP", "TEMP"});
    if (!dir.empty())
        return dir;
    if (winrt::HasInstanceRoot()) {
        std::string root = winrt::Root();
        // If the directory cannot be made, the search goes on with the system's choices instead of
        // failing.
        if (!root.empty() && plshm::MakeDirectories(root + "/temp") == 0)
            return root + "/temp/";
    }
    dir = DirectoryFromEnvironment({"TMPDIR"});
    return dir.empty() ? "/tmp/" : dir;
}

template <typename Char, typename Text> DWORD CopyPath(DWORD bufferLength, Char* buffer, const Text& text) {
    // The size needed includes the terminator, the size written does not: for "/tmp/" a buffer of
    // 5 returns 6, and one of 6 returns 5.
    if (buffer == nullptr || bufferLength <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

bool ValidMode(const std::string& mode) {
    // One of r, w or a must come first, and after it only '+', 'b' and 't' may follow in any
    // order: "rb+" and "r+b" pass, "rx" does not.
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a'))
        return false;
    for (size_t i = 1; i < mode.size(); ++i)
        if (mode[i] != '+' && mode[i] != 'b' && mode[i] != 't')
            return false;
    return true;
}

FILE* OpenStream(const std::string& windowsPath, const std::string& mode) {
    if (!ValidMode(mode)) {
        errno = EINVAL;
        return nullptr;
    }
    std::string path;
    if (!winrt::path::Resolve(windowsPath.c_str(), &path)) {
        // Resolve reports through the last error, but callers of a stream function look at errno,
        // so each of its failures becomes ENOENT here.
        errno = ENOENT;
        return nullptr;
    }
    std::string linuxMode;
    // Linux streams make no difference between text and binary, so those letters are dropped: "rt"
    // becomes "re", and "r+b" becomes "r+e".
    for (char c : mode)
        if (c != 't' && c != 'b')
            linuxMode += c;
    linuxMode += 'e'; // not inherited by child processes
    return std::fopen(path.c_str(), linuxMode.c_str());
}

} // namespace

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
    if (pathName == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    UINT result = MakeTempName(ToUtf8(pathName), ToUtf8(prefix), unique, &name);
    return CopyOut(result, name, tempFileName, [](const std::string& n) { return ToUtf16(n); });
}

UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
    if (pathName == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    UINT result = MakeTempName(pathName, prefix != nullptr ? prefix : "", unique, &name);
    return CopyOut(result, name, tempFileName, [](const std::string& n) { return n; });
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
    return CopyPath(bufferLength, buffer, ToUtf16(TempDirectory()));
}

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) {
    return CopyPath(bufferLength, buffer, TempDirectory());
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    int fd = WinRtFileDescriptor(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // With high given, distance is the unsigned low half; sign extension would overwrite the high
    // half. So distance -1 with a high of 0 moves 4294967295 bytes forward, while without high it
    // moves one byte back.
    int64_t move = high != nullptr
                       ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                              static_cast<uint32_t>(distance))
                       : static_cast<int64_t>(distance);
    // The move is worked out from an absolute base so that a target before the start can be
    // recognised: from position 10, a move of -11 gives ERROR_NEGATIVE_SEEK instead of the general
    // error for EINVAL.
    off_t base = whence == SEEK_SET ? 0 : lseek(fd, 0, whence);
    if (base < 0 || (move < 0 && -move > base)) {
        SetLastError(base < 0 ? ErrorFromErrno(errno) : ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    off_t at = lseek(fd, base + move, SEEK_SET);
    if (at < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (high != nullptr)
        *high = static_cast<LONG>(static_cast<uint64_t>(at) >> 32);
    // A low half of 0xFFFFFFFF is a valid position but equals INVALID_SET_FILE_POINTER, so callers
    // need the cleared last error to tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(at) & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE file) {
    int fd = WinRtFileDescriptor(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // ftruncate takes a length, so the current position is read first. A position beyond the end
    // makes the file longer, filled with zeros.
    off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ftruncate(fd, at) != 0) {
        // ftruncate gives EBADF or EINVAL for a descriptor not open for writing, which the general
        // table would report as a bad handle or parameter.
        SetLastError(errno == EBADF || errno == EINVAL ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

FILE* _wfopen(const WCHAR* path, const WCHAR* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenStream(ToUtf8(path), ToUtf8(mode));
}

FILE* WinRtFopen(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return OpenStream(path, mode);
}
