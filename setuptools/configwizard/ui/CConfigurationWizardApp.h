// The configuration wizard program: the switches, the trace log, and either the programmers pane or
// the wizard over the installation the registry describes.
#pragma once
#include "app/CCWInstallation.h"
#include "winrt/libloader.h"

class QWidget;

namespace configwizard {

class CConfigurationWizardApp {
  public:
    explicit CConfigurationWizardApp(HMODULE module) : module_(module) {}
    // The start-up; the process's exit code (0 after the wizard or the pane ran).
    int InitInstance(int argc, const char* const* argv);
    // Mask 63 with debug records, 60 without.
    void SetDebugLogging(bool on);
    CCWInstallation& Installation() { return installation_; }

  private:
    int RunWizard(QWidget* owner);
    HMODULE module_;
    CCWInstallation installation_;
    bool debugLogging_ = false;
};

} // namespace configwizard
