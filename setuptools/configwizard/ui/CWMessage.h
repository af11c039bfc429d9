// A message box of the wizard's texts with its caption (text 128); the button pressed.
#pragma once
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace configwizard {

inline int CW_ShowMessage(HMODULE module, unsigned textId, unsigned style) {
    const QString text = talvexui::LoadText(module, textId), caption = talvexui::LoadText(module, 128);
    return MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()),
                       reinterpret_cast<LPCWSTR>(caption.utf16()), style);
}

} // namespace configwizard
