// Mutex objects: a recursive robust mutex in a segment, one mapping per mutex in a process.
#pragma once
#include "handle_table.h"
#include "named_object.h"
#include "plshm/sync.h"

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>

namespace winrt {

class MutexObject : public KernelObject {
  public:
    // An empty name makes an unnamed mutex.  existed: the named mutex was there already (initialOwner
    // is then ignored).  nullptr on failure with error set.
    static std::shared_ptr<MutexObject> Open(const std::string& name, bool mayCreate, bool initialOwner,
                                             bool& existed, DWORD& error);
    DWORD Wait(DWORD milliseconds) override;
    // false (ERROR_NOT_OWNER) when the calling thread does not own it.
    bool Release();
    void HandleClosed() override;

    // Whether a live thread of this process owns it: such a mutex stays mapped after its last handle
    // is closed, because the thread's robust list points into the mapping until the thread ends.
    bool OwnedByLiveThread() const;

    MutexObject(std::string key, NamedObject object, plshm::Mapping anonymous);

  private:
    void Acquired(bool abandoned);

    std::string key_;
    NamedObject object_;
    plshm::Mapping anonymous_;
    plshm::SharedMutex* mutex_;
    // Guarded by the mutex itself: only the owning thread changes them.
    std::atomic<pid_t> ownerTid_{0};
    int depth_ = 0;

    friend class MutexRegistry;
};

} // namespace winrt
