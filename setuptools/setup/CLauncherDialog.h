// Dialog 102: the product's header band, the installation options and the install button, over the
// launcher's decisions.
#pragma once
#include "launcher_flow.h"

#include <QDialog>
#include <QPixmap>

class QCheckBox;

namespace launcher {

class CLauncherDialog : public QDialog, public LauncherUi {
  public:
    CLauncherDialog(LauncherEnvironment environment, InstallerQuery& installer, ProcessRunner& runner,
                    Machine& machine, LauncherUi* messages = nullptr);

    // The dialog's initialisation; its end code when it ends at once, else what comes next.
    LauncherFlow::Outcome Initialise();
    // The install button, or the start message.
    void Start();
    void Resume();
    LauncherFlow& Flow() { return flow_; }

    void ShowError(const Text& text) override;
    void SetStatus(const Text& text) override;
    void Hide() override { hide(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void ApplyControlTexts();
    void ApplyBoxes();
    void ReadBoxes();
    QCheckBox* Box(int id);

    LauncherUi* messages_;
    LauncherFlow flow_;
    QPixmap header_;
    QString status_;
};

} // namespace launcher
