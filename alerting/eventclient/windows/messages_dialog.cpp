// The event-message editor over event_messages.h.
#include "messages_dialog.h"

#include "context_help.h"
#include "dialog_placement.h"

#include "alerting/eventclient/src/sender.h"
#include "item_editor.h"
#include "qt_text.h"
#include "ui/resource_pictures.h"
#include "ui/resource_windows.h"
#include "winrt/resources.h"
#include "winrt/winuser.h"

#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <vector>

namespace kveventu {
namespace {

// Edits a list of event messages in memory and writes them back in one go. MakeMessagesDialog
// loads the window and gives it a MessagesEditor, which reads the messages, shows one tree item
// for each and opens the item editor on them. Row i of the tree is message i throughout, so items
// must not be sorted or removed on their own. Accepted edits stay in the editor's copy until Save;
// cancelling the dialog drops them.
std::vector<QPixmap> SeverityImages(HMODULE resources) {
    return talvexui::SliceBitmap(resources, 110, 16, 16, qRgb(255, 255, 255));
}

// A child of the dialog, which deletes it. The registry key is used again by Save, so it must stay
// open for as long as the dialog is in use.
class MessagesEditor : public QObject {
  public:
    MessagesEditor(QDialog* dialog, HMODULE resources, HKEY root, std::u16string path, bool remote)
        : QObject(dialog), resources_(resources), dialog_(dialog), root_(root), path_(std::move(path)),
          images_(SeverityImages(resources)) {
        list_ = talvexui::Control<QTreeWidget>(dialog, 1030);
        auto* ok = talvexui::Control<QPushButton>(dialog, 1);
        auto* edit = talvexui::Control<QPushButton>(dialog, 1024);
        list_->setHeaderHidden(true);
        EventsAccess access = ReadEventMessages(root_, path_, &messages_);
        if (access == EventsAccess::Unavailable) {
            std::u16string text = ResourceText(resources, remote ? 20 : 21);
            std::u16string caption = ResourceText(resources, 19);
            MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                        reinterpret_cast<LPCWSTR>(caption.c_str()), MB_OK | MB_ICONWARNING);
        }
        for (const EventMessage& m : messages_) {
            auto* item = new QTreeWidgetItem(list_, {Q(m.Display())});
            item->setCheckState(0, m.enabled ? Qt::Checked : Qt::Unchecked);
            // A severity beyond the end of the image strip leaves the item without an icon.
            if (m.severity < images_.size())
                item->setIcon(0, images_[m.severity]);
        }
        // Read-only and unavailable events both keep OK and the edit button disabled.
        const bool writable = access == EventsAccess::Writable;
        ok->setEnabled(writable);
        edit->setEnabled(false);
        connect(list_, &QTreeWidget::currentItemChanged, edit,
                [edit, writable](QTreeWidgetItem* item) { edit->setEnabled(writable && item != nullptr); });
        connect(edit, &QPushButton::clicked, this, [this] { EditCurrent(); });
        // A double click does not pass through the edit button, so it needs its own check for
        // write access.
        connect(list_, &QTreeWidget::itemDoubleClicked, this, [this, writable] {
            if (writable)
                EditCurrent();
        });
        // OK must not accept directly, or the dialog would close even when the write fails. Save
        // accepts it instead.
        QObject::disconnect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
        connect(ok, &QPushButton::clicked, this, [this] { Save(); });
    }

  private:
    void EditCurrent() {
        // With no current item the index is -1 and nothing happens.
        int row = list_->indexOfTopLevelItem(list_->currentItem());
        if (row < 0 || row >= static_cast<int>(messages_.size()))
            return;
        // The item editor changes this element in place. The reference stays valid because the
        // vector is not resized after the constructor.
        EventMessage& message = messages_[static_cast<size_t>(row)];
        auto editor = MakeItemEditor(resources_, message, dialog_);
        if (editor && editor->exec() == QDialog::Accepted && message.severity < images_.size())
            list_->currentItem()->setIcon(0, images_[message.severity]);
    }

    void Save() {
        // Check marks live only in the tree until now, so they are gathered before the write.
        for (int i = 0; i < list_->topLevelItemCount() && i < static_cast<int>(messages_.size()); ++i)
            messages_[static_cast<size_t>(i)].enabled = list_->topLevelItem(i)->checkState(0) == Qt::Checked;
        if (WriteEventMessages(root_, path_, messages_))
            dialog_->accept();
    }

    HMODULE resources_;
    QDialog* dialog_;
    HKEY root_;
    std::u16string path_;
    std::vector<QPixmap> images_;
    std::vector<EventMessage> messages_;
    QTreeWidget* list_ = nullptr;
};

} // namespace

std::unique_ptr<QDialog> MakeMessagesDialog(HMODULE resources, HKEY root, const std::u16string& path,
                                            const std::u16string& computer, QWidget* owner) {
    auto dialog = talvexui::LoadDialog(resources, 105, owner);
    // The tree and the edit button must be present before MessagesEditor is made, since its
    // constructor uses them at once.
    if (!dialog || !talvexui::Control<QTreeWidget>(dialog.get(), 1030) ||
        !talvexui::Control<QPushButton>(dialog.get(), 1024))
        return nullptr;
    if (!computer.empty())
        dialog->setWindowTitle(dialog->windowTitle() + " - " + Q(computer));
    new MessagesEditor(dialog.get(), resources, root, path, !computer.empty());
    AddContextHelp(dialog.get(), 105, {1030, 1024});
    PlaceOverOwner(dialog.get());
    return dialog;
}

} // namespace kveventu
