// The alert client configuration dialog over the configuration record.
#include "client_dialog.h"

#include "context_help.h"
#include "dialog_placement.h"

#include "folder_dialog.h"
#include "server_dialog.h"
#include "qt_text.h"
#include "ui/resource_windows.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

namespace kveventu {
namespace {

// Ties the dialog's controls to the caller's configuration record. As a child of the dialog it is
// destroyed with it; the record is held by reference and must outlive both.
class ClientDialog : public QObject {
  public:
    ClientDialog(HMODULE resources, QDialog* dialog, AlertClientConfig& config, ConfigWriter write)
        : QObject(dialog), resources_(resources), dialog_(dialog), config_(config), write_(std::move(write)) {
        off_ = talvexui::Control<QCheckBox>(dialog, 1020);
        local_ = talvexui::Control<QCheckBox>(dialog, 1017);
        folder_ = talvexui::Control<QRadioButton>(dialog, 1015);
        server_ = talvexui::Control<QRadioButton>(dialog, 1018);
        folderButton_ = talvexui::Control<QPushButton>(dialog, 1013);
        serverButton_ = talvexui::Control<QPushButton>(dialog, 1014);
        // This control may be absent, so the plain search may give null and Refresh checks it; the
        // others are verified by MakeClientDialog first.
        localControl_ = dialog->findChild<QWidget*>("1011");
        if (config.remote)
            dialog->setWindowTitle(dialog->windowTitle() + " - " + Q(config.computer));
        // The server is the default: it is chosen when its flag is set, even beside the folder
        // flag, and also when neither is.
        const bool serverChosen = (config.alertType & kAlertServer) || !(config.alertType & kAlertFolder);
        // The start values are set before the signals are connected, so loading them triggers no
        // handler.
        off_->setChecked(config.alertType & kAlertingOff);
        local_->setChecked(config.alertType & 1);
        server_->setChecked(serverChosen);
        folder_->setChecked(!serverChosen);
        connect(off_, &QCheckBox::toggled, this, [this] { Refresh(); });
        connect(local_, &QCheckBox::toggled, this, [this] { Refresh(); });
        // The radios use clicked, which only a user's action sends; the setChecked calls in Choose
        // and Refresh therefore do not lead back into Choose.
        connect(folder_, &QRadioButton::clicked, this, [this] { Choose(false); });
        connect(server_, &QRadioButton::clicked, this, [this] { Choose(true); });
        connect(folderButton_, &QPushButton::clicked, this, [this] {
            if (auto folder = MakeFolderDialog(resources_, &config_.centralizedPath, dialog_))
                folder->exec();
        });
        connect(serverButton_, &QPushButton::clicked, this, [this] {
            if (auto server = MakeServerDialog(resources_, config_, dialog_))
                server->exec();
        });
        auto* ok = talvexui::Control<QPushButton>(dialog, 1);
        // The stock connection would close the dialog at once; without it, a failed write keeps
        // the dialog open.
        QObject::disconnect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
        connect(ok, &QPushButton::clicked, this, [this] { Save(); });
        Refresh();
    }

  private:
    // The folder radio counts only with LocalConfig, the server radio only with RemoteConfig.
    void Choose(bool server) {
        if (server ? config_.remoteConfig != 0 : config_.localConfig != 0) {
            // Both flags go before one is set, so they are never both left standing after a
            // choice.
            config_.alertType &= ~(kAlertFolder | kAlertServer);
            config_.alertType |= server ? kAlertServer : kAlertFolder;
        }
        // Read from the record again, because the click has already moved the radio. With
        // localConfig 0, a click on the folder leaves alertType alone and the mark returns to the
        // stored choice.
        const bool serverChosen = (config_.alertType & kAlertServer) || !(config_.alertType & kAlertFolder);
        server_->setChecked(serverChosen);
        folder_->setChecked(!serverChosen);
        Refresh();
    }

    void Refresh() {
        const bool off = off_->isChecked();
        if (off) {
            // Clearing a checked box sends toggled and runs Refresh once more from inside; there
            // the box is already clear, so it ends.
            local_->setChecked(false);
            // Qt does not let the checked button of an exclusive group be cleared, so exclusivity
            // has to go first.
            folder_->setAutoExclusive(false);
            server_->setAutoExclusive(false);
            folder_->setChecked(false);
            server_->setChecked(false);
        } else if (!folder_->isChecked() && !server_->isChecked()) {
            // After alerting is switched on again both radios are blank. Switching off did not
            // touch the stored flags, so the earlier choice comes back from them.
            const bool serverChosen =
                (config_.alertType & kAlertServer) || !(config_.alertType & kAlertFolder);
            server_->setChecked(serverChosen);
            folder_->setChecked(!serverChosen);
        }
        folder_->setAutoExclusive(!off);
        server_->setAutoExclusive(!off);
        if (localControl_)
            localControl_->setEnabled(!off && local_->isChecked());
        folderButton_->setEnabled(!off && config_.opened && folder_->isChecked());
        serverButton_->setEnabled(!off && config_.opened && server_->isChecked());
    }

    void Save() {
        // Only the two checkbox bits are rebuilt here; the transport flags were already set by
        // Choose, and other bits pass through.
        DWORD type = config_.alertType & ~(kAlertingOff | 1u);
        if (off_->isChecked())
            type |= kAlertingOff;
        if (local_->isChecked())
            type |= 1u;
        const DWORD before = config_.alertType;
        // The writer receives the record itself, so the new type must be in it before the call; a
        // failed write puts the old one back.
        config_.alertType = type;
        if (!write_(config_)) {
            config_.alertType = before;
            return;
        }
        dialog_->accept();
    }

    HMODULE resources_;
    QDialog* dialog_;
    AlertClientConfig& config_;
    ConfigWriter write_;
    QCheckBox* off_ = nullptr;
    QCheckBox* local_ = nullptr;
    QRadioButton* folder_ = nullptr;
    QRadioButton* server_ = nullptr;
    QPushButton* folderButton_ = nullptr;
    QPushButton* serverButton_ = nullptr;
    QWidget* localControl_ = nullptr;
};

} // namespace

// Returns null when the template cannot be loaded or a required control is missing. The caller
// owns the dialog and must keep config alive as long.
std::unique_ptr<QDialog> MakeClientDialog(HMODULE resources, AlertClientConfig& config, QWidget* owner,
                                          ConfigWriter write) {
    auto dialog = talvexui::LoadDialog(resources, 101, owner);
    if (!dialog)
        return nullptr;
    // Checked before ClientDialog is built, since its constructor uses these controls without a
    // test; 1011 is left out because it is optional.
    for (int id : {1020, 1017, 1015, 1018, 1013, 1014, 1})
        if (!dialog->findChild<QWidget*>(QString::number(id)))
            return nullptr;
    // Not a leak: the constructor makes the dialog its parent, and Qt deletes children with their
    // parent.
    new ClientDialog(resources, dialog.get(), config, std::move(write));
    AddContextHelp(dialog.get(), 101, {1020, 1017, 1011, 1015, 1013, 1018, 1014});
    PlaceOverOwner(dialog.get());
    return dialog;
}

} // namespace kveventu
