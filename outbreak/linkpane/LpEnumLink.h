// EnumLink: the link texts of a control at the moment they were asked for.
#pragma once
#include "LpInterfaces.h"

#include <atomic>
#include <string>
#include <vector>

class LpEnumLink : public IEnumLink {
  public:
    explicit LpEnumLink(std::vector<std::u16string> texts) : texts_(std::move(texts)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override;

    HRESULT Next(ULONG count, BSTR* texts, ULONG* fetched) override;
    HRESULT Reset() override;
    HRESULT Skip(ULONG count) override;
    HRESULT Clone(IEnumLink** copy) override;

  private:
    virtual ~LpEnumLink() = default;
    std::vector<std::u16string> texts_;
    size_t at_ = 0;
    std::atomic<ULONG> refs_{1};
};
