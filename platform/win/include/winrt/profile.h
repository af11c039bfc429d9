// The Windows directory of the instance and ini files read the old way: sections and keys match
// without regard to case.
#pragma once
#include "winrt/wintypes.h"

// The instance's Windows directory ("windows" under the Windows root, created when missing), without a
// trailing separator.  The length without terminator; 0 on failure; a buffer that is too small gives
// the length it needs with the terminator and writes nothing.
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
// The instance's system directory, "system32" under the Windows directory (created when missing);
// results as GetWindowsDirectory.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryA(LPSTR buffer, UINT size);

// A file name without a directory is the file of that name in the Windows directory.
// The value of key in section of the ini file, blanks around it removed and one pair of quotes
// around it dropped; def when the file, section or key is missing (a null def is empty).  The value
// is cut to size - 1 characters; the result is the number of characters copied without terminator.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size,
                               LPCSTR fileName);
// The value as a decimal number (leading blanks, a sign, the digits up to the first other
// character; 0 when no digit comes); def when the file, section or key is missing.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int def, LPCWSTR fileName);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int def, LPCSTR fileName);
// Sets key in section to value, creating the file, section or key as needed; a null value removes
// the key, a null key the whole section.  Other lines keep their place.  Values are kept as given,
// so a reader gets them back whole however long they are.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
