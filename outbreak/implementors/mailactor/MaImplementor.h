// MailActor's implementor object: edits an e-mail link through the e-mail details dialog.
#pragma once
#include "outbreak/linkpane/LpImplementorBase.h"
#include "MaMailEdit.h"

#include <atomic>
#include <functional>

class MaImplementor : public LpImplementorBase {
  public:
    // Runs the dialog; true with the result on OK.
    using Dialog = std::function<bool(const MaMailFields& fields, std::u16string* result)>;

    MaImplementor();
    explicit MaImplementor(Dialog dialog) : dialog_(std::move(dialog)) {}

    HRESULT ProcessMessage(BSTR oldLinkName, LONG* rc) override;

  private:
    Dialog dialog_;
};

extern "C" const CLSID CLSID_MailActor;
