// Exclusive lock on a directory's lock file: serialises creation and removal of its segments.
#pragma once
#include <string>

namespace plshm {

class DirLock {
  public:
    explicit DirLock(const std::string& dir);
    ~DirLock();
    DirLock(const DirLock&) = delete;
    DirLock& operator=(const DirLock&) = delete;
    // 0, or the errno that kept the lock from being taken.
    int error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace plshm
