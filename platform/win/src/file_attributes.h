// Windows file attributes and times derived from a Linux stat record.
#pragma once
#include <sys/stat.h>
#include "winrt/wintypes.h"

namespace winrt::file {

// DIRECTORY, READONLY when the owner may not write, ARCHIVE for everything that is not a directory.
DWORD AttributesOf(const struct stat& st);
FILETIME ToFileTime(const struct timespec& ts);

} // namespace winrt::file
