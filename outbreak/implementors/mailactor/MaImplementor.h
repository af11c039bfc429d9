// MailActor's implementor object: edits an e-mail link through the e-mail details dialog.
#pragma once
#include "LpComObject.h"
#include "LpImplementor.h"
#include "MaMailEdit.h"

#include <atomic>
#include <functional>

class MaImplementor : public LpComObject<IImplementor, IID_IImplementor> {
  public:
    // Runs the dialog; true with the result on OK.
    using Dialog = std::function<bool(const MaMailFields& fields, std::u16string* result)>;

    MaImplementor();
    explicit MaImplementor(Dialog dialog) : dialog_(std::move(dialog)) { VariantInit(&value_); }

    HRESULT ProcessMessage(BSTR oldLinkName, LONG* rc) override;
    HRESULT GetNewText(BSTR* newLinkName) override;
    HRESULT Initialize() override { return S_OK; }
    HRESULT GetVariant(VARIANT* value) override;

  private:
    ~MaImplementor() override;
    Dialog dialog_;
    std::u16string text_;
    VARIANT value_;
};

extern "C" const CLSID CLSID_MailActor;
