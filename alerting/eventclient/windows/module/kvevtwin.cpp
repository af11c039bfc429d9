// kvEvtWin: the event client's windows as a library of their own, which KVEventU loads only when a
// dialog is asked for, so that the tasks that send alerts never load the widget toolkit.  The
// calls need the caller's application object.
#include <QApplication>
#include "alerting/eventclient/include/kvevtwin.h"
#include "client_dialog.h"
#include "computer_browser.h"

extern "C" __attribute__((visibility("default"))) int
KvEvtWinClientDialog(HMODULE resources, kveventu::AlertClientConfig* config, KvEvtWinWriter write,
                     void* owner) {
    if (!QApplication::instance() || !config || !write)
        return 1;
    auto dialog =
        kveventu::MakeClientDialog(resources, *config, static_cast<QWidget*>(owner),
                                   [write](const kveventu::AlertClientConfig& c) { return write(&c); });
    if (!dialog)
        return 1;
    return dialog->exec() == QDialog::Accepted ? 0 : 13;
}

extern "C" __attribute__((visibility("default"))) int KvEvtWinBrowseForComputer(void* owner, char16_t* buffer,
                                                                                int size) {
    if (!QApplication::instance())
        return 0;
    return kveventu::BrowseForComputer(static_cast<QWidget*>(owner), buffer, size) ? 1 : 0;
}
