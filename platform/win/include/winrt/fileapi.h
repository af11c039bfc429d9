// The file calls of the Windows side: search with wildcards, attributes, directories, copy and move.
// Paths take either separator; a Linux absolute path stands where a drive-letter path would (a
// drive-letter path is refused with ERROR_INVALID_NAME); names match without regard to case.
#pragma once
#include "winrt/winerror.h"
#include "winrt/wintypes.h"

#define MAX_PATH 260

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define INVALID_FILE_SIZE 0xFFFFFFFFu

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define DELETE 0x00010000u
#endif
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;
static_assert(sizeof(WIN32_FIND_DATAW) == 592);

// The narrow form carries UTF-8 names; a name longer than the field is cut at a character boundary.
struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};
typedef WIN32_FIND_DATAA* LPWIN32_FIND_DATAA;
static_assert(sizeof(WIN32_FIND_DATAA) == 320);

// The pattern's last component may hold '*' and '?' (a trailing ".*" also matches names without
// an extension, so "*.*" matches every name); the directories before it may not.  Entries come
// sorted without regard to case, "." and ".." first.  No match: ERROR_FILE_NOT_FOUND; a missing
// directory: ERROR_PATH_NOT_FOUND; the end of a search: ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* data);
BOOL FindClose(HANDLE search);

// A read-only file cannot be deleted (ERROR_ACCESS_DENIED), as on Windows: clear the attribute first.
BOOL DeleteFileW(LPCWSTR path);
BOOL DeleteFileA(LPCSTR path);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL RemoveDirectoryA(LPCSTR path);
// An existing directory or file of that name: ERROR_ALREADY_EXISTS.
BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* attributes);
BOOL CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attributes);

// Attributes are derived: DIRECTORY, READONLY when the owner may not write, ARCHIVE for files.
// Setting honours READONLY only (set: no one may write; clear: the owner may write again).
DWORD GetFileAttributesW(LPCWSTR path);
DWORD GetFileAttributesA(LPCSTR path);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
BOOL SetFileAttributesA(LPCSTR path, DWORD attributes);

// Returns the length without the terminator, or the size needed including it when the buffer is
// too small (nothing written); 0 on failure.  The directory is a Linux path with forward slashes.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
BOOL SetCurrentDirectoryA(LPCSTR path);

// The copy is written beside the target and renamed into place, so a failed copy leaves the target
// as it was.  It keeps the source's permissions and modification time.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists);
BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists);
// Without MOVEFILE_REPLACE_EXISTING an existing target gives ERROR_ALREADY_EXISTS; across file
// systems the move needs MOVEFILE_COPY_ALLOWED (else ERROR_NOT_SAME_DEVICE).  Delayed moves are
// not supported (ERROR_NOT_SUPPORTED).
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
BOOL MoveFileA(LPCSTR existing, LPCSTR target);

struct OVERLAPPED; // asynchronous I/O on pipes only (namedpipeapi.h)

// An open file: a kernel handle that CloseHandle closes.  Share modes hold among the instance's
// processes: an open that conflicts with another open of the file (its access against their share,
// their access against its share) fails with ERROR_SHARING_VIOLATION, as does a delete, move or
// replace of a file that some open does not share for delete.  A holder that ended holds nothing.
// CREATE_ALWAYS and OPEN_ALWAYS on an existing file succeed with the last error ERROR_ALREADY_EXISTS;
// CREATE_NEW on one fails with ERROR_FILE_EXISTS. Writing to a read-only file is refused
// (ERROR_ACCESS_DENIED) whoever runs the program; a directory opens only with FILE_FLAG_BACKUP_SEMANTICS.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile);
// At the end of the file a read succeeds with 0 bytes.  `overlapped` must be null but for pipes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, OVERLAPPED* overlapped);
// A file: its data on disk.  A pipe: returns once the other end has read all this end wrote
// (ERROR_BROKEN_PIPE when it went first).
BOOL FlushFileBuffers(HANDLE file);
// The low word of the size (the high word into *high); INVALID_FILE_SIZE with the last error set on
// failure, and the last error ERROR_SUCCESS on success, as a size may equal INVALID_FILE_SIZE.
DWORD GetFileSize(HANDLE file, LPDWORD high);
// Exclusive byte-range locks (offset and length as low and high words).  A range that overlaps one
// locked through another open of the file, in this or another process, gives ERROR_LOCK_VIOLATION at
// once; a length of 0 is refused (ERROR_INVALID_PARAMETER).  Closing the handle frees its locks, as
// does the end of its process.
BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh);
// The descriptor behind a file handle (for file mappings and the like); -1 for any other handle.
int WinRtFileDescriptor(HANDLE file);

// Temporary files.  A unique number of 0 picks a free number: "<dir>\\<first 3 characters of the
// prefix><4 hex digits>.tmp" is created empty and exclusively (no other thread or process gets the same
// name while the file exists) and the number is returned; ERROR_FILE_EXISTS when all 65535 are taken.
// Any other number only forms the name.  The buffer holds MAX_PATH characters; 0 on failure (a missing
// directory: ERROR_DIRECTORY).
UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefix, UINT unique, LPWSTR tempFileName);
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
// The directory for temporary files (TMP, TEMP or TMPDIR, else /tmp) with a trailing "/"; the length
// without the terminator, or the size needed (terminator included) when the buffer is too small.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer);

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
// Moves the file pointer (high may be NULL: a signed 32-bit distance); the new position's low word
// (its high word into *high), or INVALID_SET_FILE_POINTER with the last error set; a position before
// the start is refused with ERROR_NEGATIVE_SEEK.  The last error is ERROR_SUCCESS on success.
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method);
// Ends the file at its pointer: longer files are cut, shorter ones grow with zero bytes.
BOOL SetEndOfFile(HANDLE file);

#define FILE_TYPE_UNKNOWN 0x0000
#define FILE_TYPE_DISK 0x0001
#define FILE_TYPE_CHAR 0x0002
#define FILE_TYPE_PIPE 0x0003
// What an open handle reaches: a file or directory (DISK), a character device (CHAR), a pipe or
// socket (PIPE); FILE_TYPE_UNKNOWN with ERROR_INVALID_HANDLE for anything else.  The last error is
// ERROR_SUCCESS on success.
DWORD GetFileType(HANDLE file);
