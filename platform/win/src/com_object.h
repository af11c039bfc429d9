// Reference counting for the runtime's own COM objects.
#pragma once
#include "winrt/objbase.h"

#include <atomic>

namespace winrt::com {

// I's AddRef and Release; the object deletes itself at 0.  QueryInterface stays the object's.
template <class I> class RefCounted : public I {
  public:
    ULONG AddRef() override { return ++count_; }
    ULONG Release() override {
        ULONG left = --count_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~RefCounted() = default;

  private:
    std::atomic<ULONG> count_{1};
};

} // namespace winrt::com
