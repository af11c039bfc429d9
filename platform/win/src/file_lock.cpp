// Byte-range locks on open files: open-file-description locks, so two handles of one process
// exclude each other as they do between processes, and closing a handle drops its locks.
#include <cerrno>
#include <fcntl.h>
#include "winrt/fileapi.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

namespace {

unsigned long long Join(DWORD low, DWORD high) {
    return (static_cast<unsigned long long>(high) << 32) | low;
}

BOOL SetLock(HANDLE file, short type, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
    int fd = WinRtFileDescriptor(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    unsigned long long start = Join(offsetLow, offsetHigh), length = Join(lengthLow, lengthHigh);
    // POSIX reads a length of 0 as "to the end"; Windows locks nothing then.
    if (length == 0 || start > 0x7FFFFFFFFFFFFFFFull - length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

BOOL LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
    return SetLock(file, F_WRLCK, offsetLow, offsetHigh, lengthLow, lengthHigh);
}

BOOL UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
    return SetLock(file, F_UNLCK, offsetLow, offsetHigh, lengthLow, lengthHigh);
}
