// Texts and message boxes of the configuration sheet.
#include "sheet_context.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace alvcnfg {

QString Q(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string U(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

QString SheetContext::Text(unsigned id) const {
    return talvexui::LoadText(resources, id);
}

int SheetContext::Message(QWidget* owner, unsigned textId, unsigned captionId, unsigned type) const {
    std::u16string text = U(Text(textId));
    std::u16string caption = captionId ? U(Text(captionId)) : std::u16string(u"AlvCnfg.exe");
    (void)owner; // message boxes of this platform are owned by the active window
    return MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                       reinterpret_cast<LPCWSTR>(caption.c_str()), type);
}

} // namespace alvcnfg
