// EnumLink: the link texts of a control at the moment they were asked for.
#pragma once
#include "LpComObject.h"
#include "LpInterfaces.h"

#include <atomic>
#include <string>
#include <vector>

class LpEnumLink : public LpComObject<IEnumLink, IID_IEnumLink> {
  public:
    explicit LpEnumLink(std::vector<std::u16string> texts = {}) : texts_(std::move(texts)) {}

    HRESULT Next(ULONG count, BSTR* texts, ULONG* fetched) override;
    HRESULT Reset() override;
    HRESULT Skip(ULONG count) override;
    HRESULT Clone(IEnumLink** copy) override;

  private:
    ~LpEnumLink() override = default;
    std::vector<std::u16string> texts_;
    size_t at_ = 0;
};
