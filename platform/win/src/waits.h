// Waiting for kernel objects: one loop over the instance's wake word serves single and multiple
// waits over every kind of waitable object.
#pragma once
#include "handle_table.h"

#include <functional>
#include <memory>
#include <vector>

namespace winrt {

// An object whose state changes bump the wake word (or that asks to be polled).
class Waitable : public KernelObject {
  public:
    // Takes the object when it is signalled: WAIT_OBJECT_0 or WAIT_ABANDONED; WAIT_TIMEOUT when not.
    virtual DWORD TryTake() = 0;
    // Gives back what TryTake took (a wait for all that could not take all).
    virtual void Untake() {}
    // Whether it can become signalled without a bump of the wake word (a process that ends).
    virtual bool NeedsPolling() const { return false; }
    DWORD Wait(DWORD milliseconds) override;
};

// Extra input a wait also ends for (a thread's messages): how long the waiter may sleep before
// looking again, 0 when the input is there.
using InputCheck = std::function<DWORD()>;

// The wait of WaitForMultipleObjects; WAIT_OBJECT_0 + objects.size() when input ended it.
DWORD WaitObjects(const std::vector<std::shared_ptr<KernelObject>>& objects, bool all, DWORD milliseconds,
                  const InputCheck& input = {});

// The objects of handles, nullptr (ERROR_INVALID_HANDLE) when one is not a handle or one is given
// twice to a wait for all.
bool ObjectsOf(DWORD count, const HANDLE* handles, bool all, std::vector<std::shared_ptr<KernelObject>>& out);

} // namespace winrt
