// Our stand-in for in-place activation: a control makes its window as a widget under a parent.
#pragma once
#include "winrt/objbase.h"

class QWidget;

struct ITalvexWidgetHost : IUnknown {
    // *widget is owned by parent; the control keeps no other owner of it.
    virtual HRESULT CreateWidget(QWidget* parent, QWidget** widget) = 0;

  protected:
    ~ITalvexWidgetHost() = default;
};

// {3C0E9A52-6B1D-4F7E-A2C4-5D8E1F09B7A3}
inline constexpr IID IID_ITalvexWidgetHost = {
    0x3C0E9A52, 0x6B1D, 0x4F7E, {0xA2, 0xC4, 0x5D, 0x8E, 0x1F, 0x09, 0xB7, 0xA3}};
