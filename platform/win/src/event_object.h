// Event objects: a signalled word in a named segment (or in this process for an unnamed event).
#pragma once
#include "named_object.h"
#include "waits.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace winrt {

class EventObject : public Waitable {
  public:
    // An empty name makes an unnamed event.  existed: the named event was there already (its state
    // and kind stay).  nullptr on failure with error set.
    static std::shared_ptr<EventObject> Open(const std::string& name, bool mayCreate, bool manualReset,
                                             bool initialState, bool& existed, DWORD& error);
    void Set();
    void Reset();
    DWORD TryTake() override;
    void Untake() override;
    bool NeedsPolling() const override { return watching_.load(std::memory_order_acquire); }

    // A condition that sets the event once when a look at the event finds it true (a change made
    // by another process that has no way to reach this event).  It is dropped when it fired.
    void Watch(std::function<bool()> fired);

    struct State {
        std::atomic<uint32_t> signalled;
        uint32_t manualReset;
    };

  private:
    void LookAtWatches();

    NamedObject object_;
    std::mutex watchMutex_;
    std::vector<std::function<bool()>> watches_;
    std::atomic<bool> watching_{false};
    State local_{};
    State* state_ = &local_;
};

} // namespace winrt
