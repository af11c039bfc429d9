// What an open file handle reaches.
#include <cerrno>
#include <sys/stat.h>
#include "file_path.h"
#include "winrt/fileapi.h"

// Classifies a handle by the mode bits that fstat reports for its descriptor.
DWORD GetFileType(HANDLE file) {
    int fd = WinRtFileDescriptor(file);
    struct stat st;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    if (fstat(fd, &st) != 0) {
        SetLastError(winrt::path::ErrorFromErrno(errno));
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN is also the answer for a mode that none of the tests below match, so
    // success is recorded to tell it from a failure.
    SetLastError(ERROR_SUCCESS);
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))
        return FILE_TYPE_DISK;
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_UNKNOWN;
}
