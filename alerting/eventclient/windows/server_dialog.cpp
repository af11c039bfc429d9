// The alerting server dialog over the server-name rule of dialog_rules.h.
#include "server_dialog.h"

#include "context_help.h"
#include "dialog_placement.h"

#include "alerting/eventclient/src/dialog_rules.h"
#include "alerting/eventclient/src/directory_lookup.h"
#include "alerting/common/include/alvsystem.h"
#include "computer_browser.h"
#include "published_dialog.h"
#include "qt_text.h"
#include "ui/resource_windows.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace kveventu {
// Lets the user pick the alerting server by computer name or by the logical name published in the
// directory. The controls are looked up by their resource ids, the directory's answer and config
// decide which radio button starts checked and whether it can be changed, and the connected
// lambdas then keep the one edit field, OK and the browse button in step with that button. Config
// is written only when the dialog is accepted. The lambdas hold config by reference, so it must
// outlive the dialog.
std::unique_ptr<QDialog> MakeServerDialog(HMODULE resources, AlertClientConfig& config, QWidget* owner) {
    auto dialog = talvexui::LoadDialog(resources, 107, owner);
    auto* byName = dialog ? talvexui::Control<QRadioButton>(dialog.get(), 1003) : nullptr;
    auto* byDirectory = dialog ? talvexui::Control<QRadioButton>(dialog.get(), 1004) : nullptr;
    auto* edit = dialog ? talvexui::Control<QLineEdit>(dialog.get(), 1016) : nullptr;
    auto* ok = dialog ? talvexui::Control<QPushButton>(dialog.get(), 1) : nullptr;
    if (!byName || !byDirectory || !edit || !ok)
        return nullptr;
    QDialog* window = dialog.get();
    if (auto* configure = window->findChild<QWidget*>("1032")) // the configuration program's button
        configure->setVisible(IsServerProduct() && CurrentApp() != 21 && CurrentApp() != 23);
    std::u16string server, logical;
    const bool directory = IsWindows2000OrLater() && DirectoryDefault(&server, &logical) == 0;
    // With the buttons hidden, byName stays checked, so each later test of byName takes the
    // computer-name branch.
    if (!directory) {
        byName->setChecked(true);
        byName->hide();
        byDirectory->hide();
    } else if (config.noActiveDir) {
        byName->setChecked(true);
        byName->setEnabled(false);
        byDirectory->setEnabled(false);
    } else {
        (config.activeDirectory ? byDirectory : byName)->setChecked(true);
    }
    edit->setMaxLength(32);
    edit->setText(Q(byName->isChecked() ? config.serverPath : config.logicalName));
    auto validate = [edit, ok, byName] {
        // The name rule applies to computer names only; a logical name never disables OK.
        ok->setEnabled(!byName->isChecked() || ServerNameAcceptable(U(edit->text())));
    };
    QObject::connect(edit, &QLineEdit::textChanged, window, validate);
    // The field is refilled from config on a switch, so text typed before it is dropped. validate
    // is called directly because textChanged stays silent when both names are equal, though the
    // rule has changed.
    QObject::connect(byName, &QRadioButton::toggled, window, [edit, byName, &config, validate] {
        edit->setText(Q(byName->isChecked() ? config.serverPath : config.logicalName));
        validate();
    });
    // The first setText ran before textChanged was connected, so OK's starting state is set here.
    validate();
    // Shared because the browse and accept lambdas both run after this function has returned.
    auto published = std::make_shared<std::u16string>(); // the server of the directory's choice
    if (auto* browse = talvexui::Control<QPushButton>(window, 1031))
        QObject::connect(browse, &QPushButton::clicked, window, [resources, window, edit, byName, published] {
            if (byName->isChecked()) {
                char16_t name[260] = {};
                if (BrowseForComputer(window, name, 260))
                    edit->setText(Q(name));
                return;
            }
            std::vector<PublishedServer> list;
            PublishedServer chosen;
            if (DirectoryPublished(&list) != 0)
                return;
            auto choose = MakePublishedDialog(resources, list, chosen, window);
            if (choose && choose->exec() == QDialog::Accepted && !chosen.logicalName.empty()) {
                edit->setText(Q(chosen.logicalName));
                *published = chosen.server;
            }
        });
    QObject::connect(window, &QDialog::accepted, window, [&config, edit, byName, published] {
        std::u16string text = U(edit->text());
        if (byName->isChecked()) {
            config.activeDirectory = 0;
            // An empty serverPath is how the local computer is stored.
            config.serverPath = text == u"Local Computer" ? std::u16string() : text;
        } else {
            config.logicalName = text;
            config.activeDirectory = 1;
            // Empty when nothing was picked from the published list; the earlier serverPath then
            // stays.
            if (!published->empty())
                config.serverPath = *published;
        }
    });
    AddContextHelp(dialog.get(), 107, {1003, 1004, 1016, 1031, 1032});
    PlaceOverOwner(dialog.get());
    return dialog;
}

} // namespace kveventu
