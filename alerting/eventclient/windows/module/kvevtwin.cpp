// kvEvtWin: the event client's windows as a library of their own, which KVEventU loads only when a
// dialog is asked for, so that the tasks that send alerts never load the widget toolkit.  The
// calls need the caller's application object.
#include <QApplication>
#include "alerting/eventclient/include/kvevtwin.h"
#include "alerting/eventclient/windows/client_dialog.h"
#include "alerting/eventclient/windows/computer_browser.h"
#include "alerting/eventclient/windows/messages_dialog.h"
#include "alerting/eventclient/windows/published_dialog.h"

// Exports the dialogs as C functions that check their arguments, run a dialog modally and turn its
// outcome into an int. The client and published dialogs return 0 when accepted, 13 when not, and 1
// when they cannot be shown; the messages dialog returns 0 however it was closed, and the computer
// browser returns 1 for a choice and 0 otherwise. An owner is cast straight from void*, so the
// caller must have converted it from a QWidget*, not from a pointer to another base.
extern "C" __attribute__((visibility("default"))) int
KvEvtWinClientDialog(HMODULE resources, kveventu::AlertClientConfig* config, KvEvtWinWriter write,
                     void* owner) {
    if (!QApplication::instance() || !config || !write)
        return 1;
    auto dialog =
        kveventu::MakeClientDialog(resources, *config, static_cast<QWidget*>(owner),
                                   [write](const kveventu::AlertClientConfig& c) { return write(&c); });
    // The writer is wrapped so that the dialog can call it as a ConfigWriter. The pointer it
    // receives is meant for the duration of that call.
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

extern "C" __attribute__((visibility("default"))) int KvEvtWinMessagesDialog(HMODULE resources, HKEY root,
                                                                             const char16_t* path,
                                                                             const char16_t* computer,
                                                                             void* owner) {
    if (!QApplication::instance() || !path)
        return 1;
    auto dialog = kveventu::MakeMessagesDialog(resources, root, path, computer ? computer : u"",
                                               static_cast<QWidget*>(owner));
    if (!dialog)
        return 1;
    dialog->exec();
    return 0;
}

extern "C" __attribute__((visibility("default"))) int
KvEvtWinPublishedDialog(HMODULE resources, const kveventu::PublishedServer* list, int count,
                        kveventu::PublishedServer* chosen, void* owner) {
    if (!QApplication::instance() || !chosen || count < 0 || (count > 0 && !list))
        return 1;
    // The dialog keeps a reference to this vector for its accept handler. Being declared first, it
    // is destroyed after the dialog.
    std::vector<kveventu::PublishedServer> entries(list, list + count);
    auto dialog = kveventu::MakePublishedDialog(resources, entries, *chosen, static_cast<QWidget*>(owner));
    if (!dialog)
        return 1;
    // Accepting without a logical name counts as no choice and gives 13.
    return dialog->exec() == QDialog::Accepted && !chosen->logicalName.empty() ? 0 : 13;
}
