// The system's connect-to-printer dialog: the shared printers of this computer and of every
// computer of the computers map, one branch per computer, and the chosen printer opened as
// "\\COMPUTER\share" (winrt/winspool.h).
#pragma once
#include <QDialog>
#include <QString>

#include "winrt/kernel.h"

class QLineEdit;
class QTreeWidget;

namespace talvexui {

class PrinterConnectDialog : public QDialog {
  public:
    explicit PrinterConnectDialog(QWidget* owner = nullptr);

    QTreeWidget* Tree() const { return m_tree; }
    QLineEdit* PathField() const { return m_path; }
    // The printer's path ("\\COMPUTER\share") as typed or chosen.
    QString Path() const;
    // The opened printer after OK, null otherwise; the caller closes it with ClosePrinter.
    HANDLE Printer() const { return m_printer; }

    // OK: opens the printer of the path; one that cannot be opened is told and the dialog stays.
    void accept() override;

  private:
    QTreeWidget* m_tree;
    QLineEdit* m_path;
    HANDLE m_printer = nullptr;
};

// Runs the dialog: the opened printer, or null (cancelled; a printer that cannot be opened is told
// in the dialog, which stays open).
HANDLE ConnectToPrinter(QWidget* owner);

} // namespace talvexui
