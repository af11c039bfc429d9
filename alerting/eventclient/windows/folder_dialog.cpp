// The central alert folder dialog over the folder checks of dialog_rules.h.
#include "folder_dialog.h"

#include "context_help.h"
#include "dialog_placement.h"

#include "alerting/eventclient/src/dialog_rules.h"
#include "alerting/eventclient/src/sender.h"
#include "alerting/common/include/alvpaths.h"
#include "remote_folder_dialog.h"
#include "qt_text.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

#include <QLineEdit>
#include <QPushButton>

namespace kveventu {
namespace {

// Asks the question of string id about the folder; true when answered with OK.
bool Confirmed(HMODULE resources, int id, const std::u16string& folder) {
    std::u16string text = FormatResource(resources, static_cast<UINT>(id), folder, u"");
    std::u16string caption = ResourceText(resources, 15);
    // Anything but OK, closing the box included, counts as a refusal.
    return MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()),
                       reinterpret_cast<LPCWSTR>(caption.c_str()), MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

} // namespace

// Holds the folder pointer until OK is clicked, so the string must outlive the dialog. Controls
// 1034 and 1 are required, while the browse button 1035 is optional.
std::unique_ptr<QDialog> MakeFolderDialog(HMODULE resources, std::u16string* folder, QWidget* owner) {
    auto dialog = talvexui::LoadDialog(resources, 108, owner);
    auto* edit = dialog ? talvexui::Control<QLineEdit>(dialog.get(), 1034) : nullptr;
    auto* ok = dialog ? talvexui::Control<QPushButton>(dialog.get(), 1) : nullptr;
    if (!edit || !ok)
        return nullptr;
    QDialog* window = dialog.get();
    // OK checks before the dialog ends, so it no longer accepts at once.
    QObject::disconnect(ok, &QPushButton::clicked, window, &QDialog::accept);
    auto validate = [edit, ok] {
        std::u16string text = U(edit->text());
        ok->setEnabled(
            ValidatePathName(reinterpret_cast<LPCWSTR>(text.c_str()), VPN_ALLOW_PATH | VPN_ALLOW_BLANKS));
    };
    QObject::connect(edit, &QLineEdit::textChanged, window, validate);
    edit->setText(Q(*folder));
    // setText emits no textChanged when the text stays the same, as with an empty folder in an
    // empty field, so the first check is made by hand.
    validate();
    QObject::connect(ok, &QPushButton::clicked, window, [resources, folder, edit, window] {
        std::u16string text = U(edit->text());
        // FolderQuestion gives the string id of a question, or 0 when there is nothing to ask. A
        // refusal returns early, leaving the dialog open and *folder unchanged.
        int question = FolderQuestion(text);
        if (question != 0 && !Confirmed(resources, question, text))
            return;
        *folder = text;
        window->accept();
    });
    if (auto* browse = talvexui::Control<QPushButton>(window, 1035)) {
        QObject::connect(browse, &QPushButton::clicked, window, [resources, edit, window] {
            std::u16string text = U(edit->text());
            // Room for 16 characters of server name and the terminator.
            WCHAR server[17] = {};
            RemoteBrowseRequest request;
            request.owner = window;
            std::u16string computer;
            if (ServerOfUncPath(reinterpret_cast<LPCWSTR>(text.c_str()), 17, server))
                computer = reinterpret_cast<const char16_t*>(server);
            char16_t result[260] = {};
            // The result buffer also carries the starting path in. A local path such as "D:\Data"
            // is copied there, at most 259 characters so that the zeroed buffer stays terminated.
            // When a server was found the buffer stays empty and browsing begins at that
            // computer's drives.
            std::u16string start = computer.empty() ? text.substr(0, 259) : std::u16string();
            start.copy(result, start.size());
            // The request only points at these locals, which is enough because BrowseRemoteFolder
            // is modal and returns before they go.
            request.computer = computer.c_str();
            request.result = result;
            request.resultSize = 260;
            request.foldersOnly = 1;
            request.titleId = 10;
            request.labelId = 11;
            if (BrowseRemoteFolder(resources, request))
                edit->setText(Q(result)); // as that computer sees it
        });
    }
    AddContextHelp(dialog.get(), 108, {1034, 1035});
    PlaceOverOwner(dialog.get());
    return dialog;
}

} // namespace kveventu
