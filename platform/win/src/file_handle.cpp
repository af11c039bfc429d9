// CreateFile and the calls on the file handles it gives: kernel handles whose object owns a
// descriptor, so that CloseHandle closes the file.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "devices.h"
#include "file_path.h"
#include "file_text.h"
#include "handle_table.h"
#include "pipe_client.h"
#include "pipe_path.h"
#include "share_modes.h"
#include "winrt/fileapi.h"

namespace {

using winrt::path::ErrorFromErrno;

// CreateFileT sorts a path into pipe, raw device or plain file; the last two end in OpenResolved,
// which turns access and disposition into open() flags, takes a share hold and puts a FileObject
// into the handle table. Read, write and flush try the handle as a pipe first, then look up the
// FileObject and work on its descriptor. The object owns both descriptor and share hold, so they
// go with its last reference. A call in progress holds such a reference, which keeps the
// descriptor open even if another thread closes the handle.
class FileObject : public winrt::KernelObject {
  public:
    explicit FileObject(int fd, std::string device = std::string(), winrt::shares::ShareHold share = {})
        : fd_(fd), device_(std::move(device)), share_(std::move(share)) {}
    // The body runs before the members are destroyed, so the descriptor is closed before the share
    // hold is released.
    ~FileObject() override { close(fd_); }
    int fd() const { return fd_; }
    // The device name of a raw device, "" for a file.
    const std::string& device() const { return device_; }

  private:
    int fd_;
    std::string device_;
    winrt::shares::ShareHold share_; // released with the descriptor
};

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenResolved(const std::string& path, DWORD access, DWORD disposition, DWORD flags,
                    const std::string& device = std::string(), DWORD share = kShareAll) {
    bool reading = access & GENERIC_READ, writing = access & GENERIC_WRITE;
    // Access with neither generic bit, such as 0, still opens for reading, as open() needs some
    // mode.
    int linuxFlags = O_CLOEXEC | (reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY);
    struct stat st;
    bool existed = stat(path.c_str(), &st) == 0;
    switch (disposition) {
    case CREATE_NEW:
        if (existed)
            return Fail(ERROR_FILE_EXISTS);
        // O_EXCL covers a file that appears between the stat above and open(); the EEXIST it
        // causes is reported as the same ERROR_FILE_EXISTS.
        linuxFlags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        linuxFlags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        linuxFlags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!writing)
            return Fail(ERROR_INVALID_PARAMETER);
        linuxFlags |= O_TRUNC;
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (existed && S_ISDIR(st.st_mode)) {
        // A directory opens only with backup semantics, without write access, and with a
        // disposition that neither truncates nor insists on creating. OPEN_ALWAYS passes, and the
        // flags are then rebuilt without O_CREAT, which open() refuses on a directory.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || writing || (linuxFlags & (O_TRUNC | O_EXCL)))
            return Fail(ERROR_ACCESS_DENIED);
        linuxFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    }
    // Checked here, not left to open(), so that a privileged user is refused as on Windows.
    bool mustWrite = writing || (linuxFlags & O_TRUNC);
    // A missing owner write bit stands for the read-only attribute. CREATE_ALWAYS is refused on
    // such a file even with read access alone, because it truncates.
    if (existed && !S_ISDIR(st.st_mode) && mustWrite && !(st.st_mode & S_IWUSR))
        return Fail(ERROR_ACCESS_DENIED);
    if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        if (!existed)
            return Fail(ErrorFromErrno(ENOENT, path));
    }
    // An existing file's holders are asked before it is opened, so that a refused open truncates nothing.
    winrt::shares::ShareHold hold;
    DWORD shareAccess = winrt::shares::AccessOf(access);
    // Share modes are kept for regular files only; directories and other kinds open without a
    // hold.
    bool regular = existed && S_ISREG(st.st_mode);
    if (regular && !winrt::shares::Take(st, shareAccess, share, hold))
        return INVALID_HANDLE_VALUE;
    // The attribute arrives in the same argument as the flags. open() applies the mode only to a
    // file it creates, and a new 0444 file can still be written through this first descriptor.
    mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = open(path.c_str(), linuxFlags, mode);
    if (fd < 0)
        return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno, path));
    struct stat made;
    // A file that did not exist had no stat data to register beforehand, so its hold is taken from
    // the new descriptor. Another opener may have got in first, in which case this open is refused
    // and the descriptor closed.
    if (!existed && fstat(fd, &made) == 0 && S_ISREG(made.st_mode) &&
        !winrt::shares::Take(made, shareAccess, share, hold)) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = winrt::AddHandle(std::make_shared<FileObject>(fd, device, std::move(hold)));
    // CREATE_ALWAYS on an existing file gives a valid handle together with ERROR_ALREADY_EXISTS,
    // so a nonzero last error does not mean failure here. It is set last so that no earlier call
    // can overwrite it.
    bool reportExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// A raw device opens its image, which must exist: devices are never created.
HANDLE OpenDevice(const std::string& name, DWORD access) {
    std::string image = winrt::devices::ImagePath(name);
    struct stat st;
    if (image.empty() || stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(ERROR_FILE_NOT_FOUND);
    // The name makes device() non-empty, which is how DeviceIoControl recognises a raw device. The
    // caller's disposition is not passed on, so opening never truncates an image.
    return OpenResolved(image, access, OPEN_EXISTING, 0, name);
}

// Null becomes "", so the pipe and device tests in CreateFileT can run before Resolve is given the
// original pointer.
std::string Narrow(const char* text) {
    return text ? text : "";
}

std::string Narrow(const WCHAR* text) {
    return text ? winrt::text::ToUtf8(text) : std::string();
}

template <typename Char>
HANDLE CreateFileT(const Char* windowsPath, DWORD access, DWORD disposition, DWORD flags, DWORD share) {
    std::string device;
    if (winrt::pipes::IsPipePath(Narrow(windowsPath)))
        return winrt::pipes::OpenClient(Narrow(windowsPath), access, flags);
    if (winrt::devices::IsDevicePath(Narrow(windowsPath), &device))
        return OpenDevice(device, access);
    std::string path;
    if (!winrt::path::Resolve(windowsPath, &path))
        return INVALID_HANDLE_VALUE;
    return OpenResolved(path, access, disposition, flags, std::string(), share);
}

// Callers fail on null without setting an error themselves; the last error is left to the lookup.
std::shared_ptr<FileObject> File(HANDLE handle) {
    return winrt::FindHandleOf<FileObject>(handle);
}

} // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) {
    return CreateFileT(path, access, disposition, flags, share);
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) {
    return CreateFileT(path, access, disposition, flags, share);
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, OVERLAPPED* overlapped) {
    if (read)
        *read = 0;
    // Only pipes take an OVERLAPPED. A pipe with a null buffer and a nonzero count skips this
    // branch and is refused by the next check.
    if (auto pipe = winrt::pipes::EndOf(handle); pipe && (buffer || count == 0))
        return pipe->Read(buffer, count, read, overlapped);
    if (overlapped || (!buffer && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto file = File(handle);
    if (!file)
        return FALSE;
    ssize_t n;
    do
        n = ::read(file->fd(), buffer, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        // The object keeps its descriptor open, so EBADF means that it was not opened for reading.
        SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return FALSE;
    }
    // At end of file n is 0, and the call succeeds with a count of 0.
    if (read)
        *read = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written, OVERLAPPED* overlapped) {
    if (written)
        *written = 0;
    if (auto pipe = winrt::pipes::EndOf(handle); pipe && (buffer || count == 0))
        return pipe->Write(buffer, count, written, overlapped);
    if (overlapped || (!buffer && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto file = File(handle);
    if (!file)
        return FALSE;
    const char* data = static_cast<const char*>(buffer);
    DWORD done = 0;
    // write() may take less than asked: if 6 of 10 bytes go out, the next round writes the 4 from
    // data + 6. A count of 0 skips the loop and succeeds.
    while (done < count) {
        ssize_t n = ::write(file->fd(), data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Bytes from earlier rounds are already in the file, so a failure still reports them.
            if (written)
                *written = done;
            SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    if (auto pipe = winrt::pipes::EndOf(handle))
        return pipe->Flush();
    auto file = File(handle);
    if (!file)
        return FALSE;
    if (::fsync(file->fd()) != 0) {
        SetLastError(errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD high) {
    auto file = File(handle);
    if (!file)
        return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(file->fd(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    // A size of 0x1FFFFFFFF has the low half 0xFFFFFFFF, which equals INVALID_FILE_SIZE; a last
    // error of ERROR_SUCCESS tells the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned,
                     OVERLAPPED* overlapped) {
    if (returned)
        *returned = 0;
    auto file = File(device);
    if (!file)
        return FALSE;
    if (overlapped || code != IOCTL_DISK_GET_DRIVE_GEOMETRY || file->device().empty()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!out || outSize < sizeof(DISK_GEOMETRY)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    struct stat st;
    if (fstat(file->fd(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    DISK_GEOMETRY geometry = winrt::devices::GeometryOf(file->device(), static_cast<uint64_t>(st.st_size));
    // memcpy makes no demand on the alignment of the caller's buffer.
    std::memcpy(out, &geometry, sizeof geometry);
    if (returned)
        *returned = sizeof geometry;
    return TRUE;
}

// Lends the descriptor without duplicating it: the handle still owns it, so callers must not close
// it or keep it past the handle's life. An unknown handle or another kind of object gives -1.
int WinRtFileDescriptor(HANDLE handle) {
    auto file = std::dynamic_pointer_cast<FileObject>(winrt::FindHandle(handle));
    return file ? file->fd() : -1;
}
