// Windows-style path names to Linux paths: separators, the long-path prefix, and names that match
// without regard to case.
#pragma once
#include <string>
#include <string_view>
#include "pltypes.h"

namespace winrt::path {

// Turns backslashes into slashes, drops a "\\?\" prefix and turns "\\?\UNC\" into the "\\" it
// stands for.  A drive-letter path or an administrative share "\\NAME\X$\" goes to the directory
// standing for that drive (drives.h); a drive or computer that is not there and an empty path give
// false with the error to report.
bool ToLinux(std::string_view windowsPath, std::string* linuxPath, DWORD* error);

// The existing file system entry that `path` names without regard to case: the path itself when it
// exists, else each component looked up in its directory.  Components that exist under no case are
// kept as given, so the result also serves to create a new entry in an existing directory.
std::string ResolveNoCase(const std::string& path);

// ToLinux followed by ResolveNoCase; on failure sets the thread's last error.
bool Resolve(std::string_view windowsPath, std::string* resolved);
bool Resolve(const WCHAR* windowsPath, std::string* resolved);
bool Resolve(const char* windowsPath, std::string* resolved);

// The directory part ("." for a bare name) and the last component.
std::string DirName(const std::string& path);
std::string BaseName(const std::string& path);

// The Windows error for an errno of a call on `path`: a missing entry is ERROR_FILE_NOT_FOUND when
// its directory exists and ERROR_PATH_NOT_FOUND otherwise.
DWORD ErrorFromErrno(int error, const std::string& path);
DWORD ErrorFromErrno(int error);

} // namespace winrt::path
