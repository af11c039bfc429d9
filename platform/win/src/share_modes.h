// Share modes among the instance's processes.  Each open file takes byte-range locks on a lock file
// of its own (by device and inode, under <root>/shares): a shared lock on the byte of each access it
// has and on the byte of each share it refuses.  The locks belong to the open's lock-file
// description, so a holder that ends (even killed) holds nothing.
#pragma once
#include "winrt/kernel.h"

#include <string>
#include <sys/stat.h>

namespace winrt::shares {

class ShareHold {
  public:
    ShareHold() = default;
    explicit ShareHold(int fd) : fd_(fd) {}
    ShareHold(ShareHold&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ShareHold& operator=(ShareHold&& other) noexcept;
    ShareHold(const ShareHold&) = delete;
    ShareHold& operator=(const ShareHold&) = delete;
    ~ShareHold();

  private:
    int fd_ = -1;
};

// Access bits of an open as the share check sees them.
constexpr DWORD kRead = 1, kWrite = 2, kDelete = 4;
// GENERIC_READ/GENERIC_WRITE/DELETE to kRead/kWrite/kDelete.
DWORD AccessOf(DWORD desiredAccess);

// Takes the hold of an open of the file (st) with access (k* bits) and share (FILE_SHARE_* bits);
// false with ERROR_SHARING_VIOLATION when an open of the file conflicts.  Without a root nothing is
// enforced.
bool Take(const struct stat& st, DWORD access, DWORD share, ShareHold& hold);
// Whether the file at path may be deleted, moved or replaced now: every open of it shares delete.
// A missing file may.  false with ERROR_SHARING_VIOLATION.
bool MayDelete(const std::string& path);

} // namespace winrt::shares
