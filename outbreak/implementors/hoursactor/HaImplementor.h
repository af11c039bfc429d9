// HoursActor's implementor object: edits office hours on the grid and keeps them as its value.
#pragma once
#include "HaHoursGrid.h"
#include "outbreak/linkpane/LpImplementorBase.h"

#include <functional>

class HaImplementor : public LpImplementorBase {
  public:
    // Runs the dialog on these cells; true with the chosen cells on OK.
    using Dialog = std::function<bool(ObOfficeHours& cells)>;

    HaImplementor();
    explicit HaImplementor(Dialog dialog) : dialog_(std::move(dialog)) {}

    HRESULT ProcessMessage(BSTR oldLinkName, LONG* rc) override;

  private:
    Dialog dialog_;
};

HaLocale HaUserLocale();

extern "C" const CLSID CLSID_HoursActor;
