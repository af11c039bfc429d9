/*
 * Builds the about box from a dialog template in the resources and hands it over unshown. Texts,
 * picture and button actions are set on the controls found by id, and a control that the template
 * lacks is passed over. What the buttons need later is copied into their handlers, so the dialog
 * does not depend on the caller's strings once it is made.
 */
#include "viewers/aboutbox/about_dialog.h"
#include "viewers/aboutbox/system_info.h"
#include "ui/resource_windows.h"
#include "winrt/resources.h"
#include "winrt/winuser.h"
#include <QLabel>
#include <QPushButton>

namespace aboutbox {

namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}

void SetText(QDialog* dialog, int id, const std::string& text) {
    if (auto* label = talvexui::Control<QLabel>(dialog, id)) {
        label->setWordWrap(true); // a long notice breaks into lines instead of being cut
        label->setText(Q(text));
    }
}

// Type 2 is the standard bitmap resource type. A failed lookup passes null down the chain and ends
// in an empty pixmap.
QPixmap ResourceBitmap(HMODULE resources, unsigned id) {
    HRSRC found = FindResourceA(resources, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2));
    HGLOBAL loaded = found != nullptr ? LoadResource(resources, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    QPixmap pixmap;
    if (data != nullptr)
        pixmap.loadFromData(static_cast<const uchar*>(data), SizeofResource(resources, found), "BMP");
    return pixmap;
}

} // namespace

std::unique_ptr<QDialog> MakeAboutDialog(HMODULE resources, const AboutContent& content,
                                         const std::string& address, const QPixmap* picture,
                                         QWidget* parent) {
    auto dialog = talvexui::LoadDialog(resources, 99, parent);
    if (!dialog)
        return dialog;
    dialog->setObjectName("99");
    dialog->setWindowTitle(Q(content.title));
    SetText(dialog.get(), kProductName, content.name);
    SetText(dialog.get(), kVersion, content.version);
    SetText(dialog.get(), kCopyright, content.copyright);
    SetText(dialog.get(), kFreeText, content.freeText);
    SetText(dialog.get(), kNotice, content.notice);
    // This control is emptied and hidden whatever the content.
    if (auto* sunken = talvexui::Control<QLabel>(dialog.get(), kSunken)) {
        sunken->clear();
        sunken->hide();
    }
    if (auto* label = talvexui::Control<QLabel>(dialog.get(), kPicture)) {
        const QPixmap shown = picture != nullptr ? *picture : ResourceBitmap(resources, kDefaultBitmap);
        // Scaled to fit inside the label with its proportions kept: a 200 by 100 picture in a 50
        // by 50 label becomes 50 by 25.
        label->setPixmap(shown.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    if (auto* info = talvexui::Control<QPushButton>(dialog.get(), kSystemInfo))
        QObject::connect(info, &QPushButton::clicked, [] { StartSystemInfo(); });
    if (auto* support = talvexui::Control<QPushButton>(dialog.get(), kTechSupport)) {
        // Without an address the button would have nothing to open, so it is hidden.
        support->setVisible(content.techSupport);
        // The message is loaded now, so a later click does not need `resources`.
        const std::string text = [&] {
            char buffer[512] = {};
            LoadStringA(resources, kNoBrowserString, buffer, sizeof buffer);
            return std::string(buffer);
        }();
        const std::string caption = content.title;
        // Captured by value: `address` and `content` are the caller's and may be gone when the
        // button is clicked.
        QObject::connect(support, &QPushButton::clicked, [address, text, caption] {
            if (!OpenSupportAddress(address))
                MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
        });
    }
    return dialog;
}

} // namespace aboutbox
