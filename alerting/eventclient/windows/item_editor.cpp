// The event message's editor.
#include "item_editor.h"

#include "context_help.h"
#include "dialog_placement.h"

#include "qt_text.h"
#include "ui/resource_windows.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace kveventu {

// Fills a severity box and a text field from the message and writes both back when the dialog is
// accepted. The message is held by reference, so it must outlive the dialog.
std::unique_ptr<QDialog> MakeItemEditor(HMODULE resources, EventMessage& message, QWidget* owner) {
    auto dialog = talvexui::LoadDialog(resources, 112, owner);
    auto* severity = dialog ? talvexui::Control<QComboBox>(dialog.get(), 1025) : nullptr;
    auto* text = dialog ? talvexui::Control<QLineEdit>(dialog.get(), 1026) : nullptr;
    if (!severity || !text)
        return nullptr;
    // Strings 5 to 9 become entries 0 to 4, so the index is the severity itself: severity 3 shows
    // string 8. A severity above 4 selects entry 1, and OK then stores 1.
    for (unsigned id = 5; id <= 9; ++id)
        severity->addItem(talvexui::LoadText(resources, id));
    severity->setCurrentIndex(message.severity <= 4 ? static_cast<int>(message.severity) : 1);
    text->setMaxLength(1023);
    text->setText(Q(message.longText));
    QObject::connect(dialog.get(), &QDialog::accepted, dialog.get(), [&message, severity, text] {
        message.severity = static_cast<DWORD>(severity->currentIndex());
        message.longText = U(text->text());
    });
    AddContextHelp(dialog.get(), 112, {1025, 1026});
    PlaceOverOwner(dialog.get());
    return dialog;
}

} // namespace kveventu
