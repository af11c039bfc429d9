// Event objects: a signalled word in a named segment (or in this process for an unnamed event).
#pragma once
#include "named_object.h"
#include "waits.h"

#include <atomic>
#include <memory>
#include <string>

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

    struct State {
        std::atomic<uint32_t> signalled;
        uint32_t manualReset;
    };

  private:
    NamedObject object_;
    State local_{};
    State* state_ = &local_;
};

} // namespace winrt
