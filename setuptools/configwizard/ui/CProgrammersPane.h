// The programmers pane for support staff: the installation's values typed or read from the registry,
// debug logging, the trace log, and the wizard run on those values; and the About box.
#pragma once
#include "app/CCWInstallation.h"
#include "winrt/libloader.h"
#include <QDialog>
#include <functional>

namespace configwizard {

class CAboutDialog {
  public:
    // Runs the About box (template 100) modally.
    static void Run(HMODULE module, QWidget* parent);
};

class CProgrammersPaneDialog : public QDialog {
  public:
    CProgrammersPaneDialog(HMODULE module, CCWInstallation& app, QWidget* parent = nullptr);
    // The wizard run by "Run Wizard"; the program's runs the master dialog owned by the pane.
    std::function<void(QWidget* owner)> runWizard;
    // Opens the trace log; false when it cannot be opened.
    std::function<bool()> openLog;
    // Debug logging switched from the pane.
    std::function<void(bool on)> setDebugLogging;
    bool debugLogging = false;

    void GetInfoFromRegistry();
    void RunWizard();
    void ViewLog();

  private:
    HMODULE module_;
    CCWInstallation& app_;
};

} // namespace configwizard
