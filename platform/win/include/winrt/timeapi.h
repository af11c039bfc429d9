// Times of the Windows side: the system and local time (from the platform clock, so tests can
// fix it; local time follows TZ), conversions between FILETIME, SYSTEMTIME, local file times and
// MS-DOS dates and times, and the times of an open file.
#pragma once
#include "winrt/wintypes.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;
static_assert(sizeof(SYSTEMTIME) == 16);

void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// Years 1601 to 30827; FALSE with ERROR_INVALID_PARAMETER outside them or for a day that does
// not exist (the day of the week is ignored when converting to a FILETIME).
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Between UTC and the local time that TZ gives for that instant.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
// MS-DOS date: (year - 1980) << 9 | month << 5 | day; time: hour << 11 | minute << 5 | second / 2.
// Years 1980 to 2107 only.  Both sides are the same clock (local times stay local).
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, LPWORD dosDate, LPWORD dosTime);
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime);

// The times of an open file: creation (the last modification here: Linux keeps no creation time
// everywhere), last access and last write; a null pointer leaves that time alone.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
