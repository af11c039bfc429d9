// Process-wide tables that map runtime handle numbers to the objects behind them.
#pragma once
#include "notesrt/global.h"
#include <memory>
#include <mutex>
#include <unordered_map>

namespace notesrt {

// Handles of one kind are base plus a number within mask (wrapping, never 0), so that a handle of one
// kind is never taken for another.  A full table makes Add return NULLHANDLE.
template <typename T> class HandleTable {
  public:
    explicit HandleTable(DWORD base, DWORD mask = 0x00FFFFFF) : base_(base), mask_(mask), next_(1) {}

    DHANDLE Add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        if (objects_.size() >= mask_) {
            return NULLHANDLE;
        }
        for (;;) {
            DHANDLE handle = base_ | next_;
            next_ = (next_ + 1) & mask_;
            if (next_ == 0) {
                next_ = 1;
            }
            if (objects_.find(handle) == objects_.end()) {
                objects_.emplace(handle, std::move(object));
                return handle;
            }
        }
    }

    std::shared_ptr<T> Get(DHANDLE handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    std::shared_ptr<T> Remove(DHANDLE handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end()) {
            return nullptr;
        }
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    mutable std::mutex mutex_;
    const DWORD base_;
    const DWORD mask_;
    DWORD next_;
    std::unordered_map<DHANDLE, std::shared_ptr<T>> objects_;
};

} // namespace notesrt
