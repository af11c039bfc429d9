// Tables that give the engine's objects 32-bit handle numbers, so that no address crosses the interface.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace spamengine {

// One number space for every kind of object: a policy's number never names a scanner as well.
uint32_t nextHandleNumber();

template <class T> class HandleTable {
  public:
    uint32_t add(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        uint32_t handle;
        do
            handle = nextHandleNumber();
        while (objects_.count(handle)); // after a wrap-around, numbers still in use are skipped
        objects_.emplace(handle, std::move(object));
        return handle;
    }
    std::shared_ptr<T> get(uint32_t handle) const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> remove(uint32_t handle) {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(handle);
        if (it == objects_.end())
            return nullptr;
        auto object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, std::shared_ptr<T>> objects_;
};

} // namespace spamengine
