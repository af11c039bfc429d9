// Path and name checks of the alerting programs, on wide texts; sizes are in characters.
#pragma once
#include <string>
#include "winrt/wintypes.h"

// Appends part with exactly one backslash between; FALSE, changing nothing, when the two lengths
// plus 2 reach size.
BOOL AppendPathPart(LPWSTR buffer, size_t size, LPCWSTR part);
// A letter, a colon, then a backslash or the end.
BOOL HasDriveLetter(LPCWSTR path);
// The first "*", else the first "?", else null.
LPCWSTR FirstWildcard(LPCWSTR path);
// Drive and directory (without the final backslash, unless that part is exactly two backslashes),
// and name with extension.
void SplitPath(LPCWSTR path, std::u16string& directory, std::u16string& file);
// The server of "\\server\..." into a buffer of size characters; FALSE when the path is not UNC or
// the name does not fit.
BOOL ServerOfUncPath(LPCWSTR path, size_t size, LPWSTR server);
// An existing directory; when the attributes cannot be read, a drive form ("c:", "C:\").
BOOL IsDirectoryName(LPCWSTR path);

#define VPN_ALLOW_PATH 1      // colon and backslash
#define VPN_ALLOW_WILDCARDS 2 // in the last component
#define VPN_ALLOW_BRACKETED 4 // "<name>"
#define VPN_ALLOW_BLANKS 8
BOOL ValidatePathName(LPCWSTR name, DWORD flags);

// Patterns separated by ";" against a file name, without regard to case: "?" is any one character
// but a dot (or the end of the name), "*" any run up to the dot that the rest of its pattern needs.
// An empty list matches only an empty name.
BOOL MatchPatternList(LPCWSTR patterns, LPCWSTR name);
