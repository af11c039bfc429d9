// The programmers pane and the About box.
#include "CProgrammersPane.h"
#include "CWMessage.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace configwizard {

using talvexui::Control;

// A template that cannot be loaded gives no dialog, and the call then returns without showing
// anything.
void CAboutDialog::Run(HMODULE module, QWidget* parent) {
    if (auto about = talvexui::LoadDialog(module, 100, parent)) {
        CW_ShowWizardBitmap(module, about.get());
        about->exec();
    }
}

CProgrammersPaneDialog::CProgrammersPaneDialog(HMODULE module, CCWInstallation& app, QWidget* parent)
    : QDialog(parent), module_(module), app_(app) {
    // The template's controls have to exist before anything below looks them up by number.
    talvexui::BuildDialog(module, 102, this);
    // Controls the pane keeps without a part in its work.
    for (int unused : {1039, 1040, 1041}) {
        if (QWidget* w = Control<QWidget>(this, unused)) {
            w->hide();
            w->setEnabled(false);
        }
    }
    setWindowIcon(QIcon(talvexui::LoadIconPixmap(module, 128)));
    // The system menu's About entry has no place on this platform's title bars: a context menu on the
    // pane offers it.
    auto* about = new QAction(talvexui::LoadText(module, 101), this);
    about->setObjectName("16");
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(about, &QAction::triggered, this, [this] { CAboutDialog::Run(module_, this); });
    // The partitioned switch reaches the installation at once, while the three text fields are
    // only copied when the wizard is run.
    connect(Control<QCheckBox>(this, 1033), &QCheckBox::toggled, this,
            [this](bool on) { app_.SetPartitioned(on); });
    connect(Control<QCheckBox>(this, 1037), &QCheckBox::toggled, this, [this](bool on) {
        debugLogging = on;
        // The flag is kept even when no callback is set, so the pane can show it again later.
        if (setDebugLogging) {
            setDebugLogging(on);
        }
    });
    connect(Control<QPushButton>(this, 1035), &QPushButton::clicked, this, [this] { GetInfoFromRegistry(); });
    connect(Control<QPushButton>(this, 1036), &QPushButton::clicked, this, [this] { ViewLog(); });
    connect(Control<QPushButton>(this, 1005), &QPushButton::clicked, this, [this] { RunWizard(); });
}

void CProgrammersPaneDialog::GetInfoFromRegistry() {
    app_.GetVorholtInstalledInformation();
    if (!app_.IsInstalled()) {
        CW_ShowMessage(module_, 129, MB_ICONERROR);
        return;
    }
    // Index 0 is the first partition: the pane shows one data directory and one server even on a
    // partitioned installation.
    Control<QLineEdit>(this, 1034)->setText(QString::fromStdString(app_.GetDataDirectory(0)));
    Control<QLineEdit>(this, 1032)->setText(QString::fromStdString(app_.DominoDirectory()));
    Control<QLineEdit>(this, 1038)->setText(QString::fromStdString(app_.GetServerName(0)));
    Control<QCheckBox>(this, 1037)->setChecked(debugLogging);
    // Without the blocker, setChecked would run the toggled handler and write the value just read
    // back through SetPartitioned.
    const QSignalBlocker quiet(Control<QCheckBox>(this, 1033));
    Control<QCheckBox>(this, 1033)->setChecked(app_.IsPartitioned());
}

void CProgrammersPaneDialog::RunWizard() {
    // A missing installation is no bar to running on typed values, but any answer other than Yes
    // leaves the pane as it is.
    if (!app_.IsInstalled() && CW_ShowMessage(module_, 130, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        return;
    }
    // The typed values replace those read from the registry. They must be stored before the
    // callback, because the wizard works on this same installation object.
    app_.SetDominoDirectory(Control<QLineEdit>(this, 1032)->text().toStdString());
    app_.SetDataDirectories(Control<QLineEdit>(this, 1034)->text().toStdString());
    app_.SetServerNames(Control<QLineEdit>(this, 1038)->text().toStdString());
    if (runWizard) {
        runWizard(this);
    }
}

void CProgrammersPaneDialog::ViewLog() {
    // An unset callback and a log that fails to open end in the same message.
    if (!openLog || !openLog()) {
        CW_ShowMessage(module_, 193, MB_ICONERROR);
    }
}

} // namespace configwizard
