// Windows file attributes and times derived from a Linux stat record.
#include "file_attributes.h"
#include "winrt/fileapi.h"

namespace winrt::file {

// Translates the mode bits and timestamps of a stat record into their Windows forms.
DWORD AttributesOf(const struct stat& st) {
    DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FILETIME ToFileTime(const struct timespec& ts) {
    constexpr int64_t kSecondsFrom1601 = 11644473600LL;
    // In 100 ns ticks since 1601: 1970 plus 250 ns gives 116444736000000002.
    int64_t ticks = (static_cast<int64_t>(ts.tv_sec) + kSecondsFrom1601) * 10000000LL + ts.tv_nsec / 100;
    // A time before 1601 becomes 0, not a huge unsigned value.
    if (ticks < 0)
        ticks = 0;
    uint64_t u = static_cast<uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

} // namespace winrt::file
