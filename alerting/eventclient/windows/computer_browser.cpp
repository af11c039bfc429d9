// The computer browser over the computers map.
#include "computer_browser.h"

#include "winrt/winnetwk.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kveventu {

// Builds a list dialog in code, with no template, and a modal wrapper that copies its answer into
// a caller's buffer. The OK handler stores the name through the pointer before it accepts, so the
// wrapper can read it as soon as exec returns. That string must outlive the dialog.
std::unique_ptr<QDialog> MakeComputerBrowser(std::u16string* chosen, QWidget* owner) {
    auto dialog = std::make_unique<QDialog>(owner);
    dialog->setWindowTitle("Browse for Computer");
    auto* layout = new QVBoxLayout(dialog.get());
    layout->addWidget(new QLabel("Choose a computer:", dialog.get()));
    auto* list = new QListWidget(dialog.get());
    list->setObjectName("1000");
    for (const std::string& name : WinRtKnownComputers())
        list->addItem(QString::fromStdString(name));
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName("1");
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
    layout->addWidget(buttons);
    // Connected before the first row is selected, so that selection is what enables OK. With no
    // known computers OK stays disabled, and the accept handler can rely on a current item.
    QObject::connect(list, &QListWidget::currentRowChanged, ok, [ok](int row) { ok->setEnabled(row >= 0); });
    ok->setEnabled(false);
    if (list->count() > 0)
        list->setCurrentRow(0);
    QDialog* window = dialog.get();
    QObject::connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, window, [window, list, chosen] {
        QString name = "\\\\" + list->currentItem()->text();
        *chosen =
            std::u16string(reinterpret_cast<const char16_t*>(name.utf16()), static_cast<size_t>(name.size()));
        window->accept();
    });
    return dialog;
}

bool BrowseForComputer(QWidget* owner, char16_t* buffer, int size) {
    std::u16string chosen;
    auto dialog = MakeComputerBrowser(&chosen, owner);
    if (dialog->exec() != QDialog::Accepted || !buffer || size <= 0)
        return false;
    // Leaves room for the terminator: with size 4, "\\PC7" is cut to its first three characters
    // "\\P" and a zero follows. After Cancel the buffer is untouched.
    size_t n = std::min(chosen.size(), static_cast<size_t>(size - 1));
    chosen.copy(buffer, n);
    buffer[n] = 0;
    return true;
}

} // namespace kveventu
