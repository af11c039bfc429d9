// What every implementor of ours shares: an own text that GetNewText copies out and an own value
// that GetVariant hands over unchanged.
#pragma once
#include "LpComObject.h"
#include "LpImplementor.h"

#include <string>

class LpImplementorBase : public LpComObject<IImplementor, IID_IImplementor> {
  public:
    LpImplementorBase() { VariantInit(&value_); }
    HRESULT GetNewText(BSTR* newLinkName) override;
    HRESULT Initialize() override { return S_OK; }
    HRESULT GetVariant(VARIANT* value) override;

  protected:
    ~LpImplementorBase() override { VariantClear(&value_); }
    bool HaveValue() const { return value_.vt == VT_BSTR; }
    std::u16string Value() const;
    void SetValue(const std::u16string& text);

    std::u16string text_;

  private:
    VARIANT value_;
};
