// Reference counting and QueryInterface for the link control's objects and its implementors.
#pragma once
#include "winrt/objbase.h"

#include <atomic>

// Answers IUnknown and each of Iids with I; deletes itself at the last Release.
template <class I, const IID&... Iids> class LpComObject : public I {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || ((iid == Iids) || ...)) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~LpComObject() = default;

  private:
    std::atomic<ULONG> refs_{1};
};
