/*
 * Lets the user pick a shared printer from a tree or type its path, and hands it back as an open
 * handle. The constructor fills the tree by asking each computer's spooler for its shares, and
 * selecting a share copies its path into the text field. accept opens whatever that field holds,
 * so chosen and typed names take the same route. ConnectToPrinter passes the handle on to its
 * caller.
 */
#include "ui/printer_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <vector>

#include "winrt/sysinfo.h"
#include "winrt/winnetwk.h"
#include "winrt/winspool.h"
#include "winrt/winuser.h"

namespace talvexui {
namespace {

QString FromWide(LPCWSTR text) {
    return text != nullptr ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text)) : QString();
}

QString ThisComputer() {
    // The extra element is room for the terminating null. On success size holds the length without
    // it, which is the length the string is built from.
    char16_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(reinterpret_cast<LPWSTR>(name), &size) ? QString::fromUtf16(name, size)
                                                                   : QString();
}

// The computer's shared printers: share name and comment.
std::vector<std::pair<QString, QString>> SharedPrinters(const QString& computer) {
    std::u16string name = (QStringLiteral("\\\\") + computer).toStdU16String();
    // Points into name, which therefore has to outlive both enumeration calls.
    LPWSTR server = reinterpret_cast<LPWSTR>(name.data());
    DWORD needed = 0, count = 0;
    std::vector<std::pair<QString, QString>> printers;
    // The first call has no buffer and only reports the bytes needed; the second fills a buffer of
    // that size. A server that reports nothing or fails gives an empty list, so its branch simply
    // has no children.
    EnumPrintersW(PRINTER_ENUM_NAME | PRINTER_ENUM_SHARED, server, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    if (needed == 0 || !EnumPrintersW(PRINTER_ENUM_NAME | PRINTER_ENUM_SHARED, server, 2, buffer.data(),
                                      needed, &needed, &count))
        return printers;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    // The names are pointers into the buffer, so they are copied into QStrings before it is freed.
    for (DWORD i = 0; i < count; ++i)
        printers.push_back({FromWide(info[i].pShareName), FromWide(info[i].pComment)});
    return printers;
}

} // namespace

PrinterConnectDialog::PrinterConnectDialog(QWidget* owner)
    : QDialog(owner), m_tree(new QTreeWidget(this)), m_path(new QLineEdit(this)) {
    setWindowTitle(tr("Connect to Printer"));
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({tr("Shared printers"), tr("Comment")});
    m_tree->header()->resizeSection(0, 260);
    std::vector<QString> computers{ThisComputer()};
    for (const std::string& name : WinRtKnownComputers())
        computers.push_back(QString::fromStdString(name));
    for (const QString& computer : computers) {
        auto* branch = new QTreeWidgetItem(m_tree, {QStringLiteral("\\\\") + computer});
        for (const auto& [share, comment] : SharedPrinters(computer)) {
            auto* item = new QTreeWidgetItem(branch, {share, comment});
            // Only shares carry this data, which is how the handlers below tell them from computer
            // branches. Computer DESK with share Laser gives "\\DESK\Laser".
            item->setData(0, Qt::UserRole, QStringLiteral("\\\\%1\\%2").arg(computer, share));
        }
        branch->setExpanded(true);
    }
    // Selecting a branch, or nothing, leaves the text in the field as it was.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr && item->data(0, Qt::UserRole).isValid())
            m_path->setText(item->data(0, Qt::UserRole).toString());
    });
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        // accept reads the path field, not the item; it relies on the selection having filled the
        // field already.
        if (item->data(0, Qt::UserRole).isValid())
            accept();
    });
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(box, &QDialogButtonBox::accepted, this, &PrinterConnectDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &PrinterConnectDialog::reject);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(tr("&Printer:"), this);
    // Gives the label's Alt+P shortcut to the path field, as a label takes no input itself.
    label->setBuddy(m_path);
    layout->addWidget(label);
    layout->addWidget(m_path);
    layout->addWidget(m_tree);
    layout->addWidget(box);
    resize(440, 320);
}

QString PrinterConnectDialog::Path() const {
    return m_path->text().trimmed();
}

void PrinterConnectDialog::accept() {
    std::u16string path = Path().toStdU16String();
    HANDLE printer = nullptr;
    // The printer is opened before the dialog closes, so a wrong name can be corrected in place.
    // An empty path is refused without an attempt to open it.
    if (path.empty() || !OpenPrinterW(reinterpret_cast<LPWSTR>(path.data()), &printer, nullptr)) {
        // Through MessageBoxW, which programs show as a message box and tests can answer.
        std::u16string text =
            tr("The printer name is invalid or the printer cannot be reached.").toStdU16String();
        std::u16string caption = windowTitle().toStdU16String();
        MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                    reinterpret_cast<LPCWSTR>(caption.c_str()), MB_OK | MB_ICONERROR);
        return;
    }
    // Stored only on the way to Accepted, so Printer stays null after a refusal or Cancel.
    m_printer = printer;
    QDialog::accept();
}

HANDLE ConnectToPrinter(QWidget* owner) {
    PrinterConnectDialog dialog(owner);
    // The handle is read while the dialog still exists, and it outlives the dialog, which does not
    // close it.
    return dialog.exec() == QDialog::Accepted ? dialog.Printer() : nullptr;
}

} // namespace talvexui
