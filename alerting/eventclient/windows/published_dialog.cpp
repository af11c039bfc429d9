// The published-servers dialog.
#include "published_dialog.h"

#include "context_help.h"
#include "dialog_placement.h"

#include "qt_text.h"
#include "ui/resource_windows.h"

#include <QListWidget>
#include <QPushButton>

namespace kveventu {

// Lists the logical names in the order of the vector, so a row number is also an index into it.
// The accept handler uses both the list and the chosen entry by reference, and both must outlive
// the dialog.
std::unique_ptr<QDialog> MakePublishedDialog(HMODULE resources, const std::vector<PublishedServer>& list,
                                             PublishedServer& chosen, QWidget* owner) {
    auto dialog = talvexui::LoadDialog(resources, 109, owner);
    auto* names = dialog ? talvexui::Control<QListWidget>(dialog.get(), 1007) : nullptr;
    auto* ok = dialog ? talvexui::Control<QPushButton>(dialog.get(), 1) : nullptr;
    if (!names || !ok)
        return nullptr;
    for (const PublishedServer& entry : list)
        names->addItem(Q(entry.logicalName));
    // Connected before row 0 is selected, so the selection enables OK; an empty list leaves it
    // disabled.
    QObject::connect(names, &QListWidget::currentRowChanged, ok, [ok](int row) { ok->setEnabled(row >= 0); });
    ok->setEnabled(false);
    if (names->count() > 0)
        names->setCurrentRow(0);
    QObject::connect(dialog.get(), &QDialog::accepted, dialog.get(), [&list, &chosen, names] {
        int row = names->currentRow();
        if (row < 0 || static_cast<size_t>(row) >= list.size())
            return;
        chosen.logicalName = list[row].logicalName;
        const std::u16string& server = list[row].server;
        // "srv1.example.local" becomes "srv1". Without a dot, find gives npos and substr keeps the
        // whole name.
        chosen.server = server.substr(0, server.find(u'.'));
    });
    AddContextHelp(dialog.get(), 109, {1007});
    PlaceOverOwner(dialog.get());
    return dialog;
}

} // namespace kveventu
