// The wizard's own texts and bitmap.  A message box of the wizard's texts with its caption (text 128); the
// button pressed.
#pragma once
#include "ui/resource_windows.h"
#include <QLabel>
#include "winrt/winuser.h"

namespace configwizard {

inline int CW_ShowMessage(HMODULE module, unsigned textId, unsigned style) {
    const QString text = talvexui::LoadText(module, textId), caption = talvexui::LoadText(module, 128);
    return MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.utf16()),
                       reinterpret_cast<LPCWSTR>(caption.utf16()), style);
}

// The wizard bitmap (129) in the template's bitmap static 1100, filling its rectangle.
inline void CW_ShowWizardBitmap(HMODULE module, QWidget* dialog) {
    if (auto* picture = talvexui::Control<QLabel>(dialog, 1100)) {
        picture->setPixmap(talvexui::LoadBitmap(module, 129)
                               .scaled(picture->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

} // namespace configwizard
