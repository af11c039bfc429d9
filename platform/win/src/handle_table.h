// The process's table of kernel-object handles.
#pragma once
#include "winrt/kernel.h"

#include <memory>

namespace winrt {

// Something a HANDLE refers to.  Objects that can be waited for override Wait.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
  public:
    virtual ~KernelObject() = default;
    // WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
    virtual DWORD Wait(DWORD milliseconds);
    // Called once for each handle to the object that is closed.
    virtual void HandleClosed() {}
};

// A new handle for object; never NULL or INVALID_HANDLE_VALUE.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object of handle, or nullptr (last error ERROR_INVALID_HANDLE).
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);
template <class T> std::shared_ptr<T> FindHandleOf(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<T>(FindHandle(handle));
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}
// Removes handle from the table; false when it was not there.
bool RemoveHandle(HANDLE handle);

} // namespace winrt
