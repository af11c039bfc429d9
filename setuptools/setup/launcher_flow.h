// The launcher's decisions without widgets: what the dialog shows, the installer command lines, and
// the install, uninstall, resume and run-once sequences.
#pragma once
#include "launcher_ini.h"
#include "launcher_services.h"
#include "product_table.h"

#include <optional>
#include <vector>

namespace launcher {

struct LauncherEnvironment {
    Text launcherPath;           // the program file
    Text launcherDir;            // its directory
    Text tempFolder;             // the user's temporary folder
    Text msiexec;                // the installer program
    std::vector<Text> arguments; // the command line's words after the program's own
};

// A check box: whether it is shown, can be used and is checked.
struct CheckBox {
    bool visible = true;
    bool enabled = true;
    bool checked = false;
};

class LauncherFlow {
  public:
    enum class Next { End, ShowDialog, Start, Resume };
    struct Outcome {
        Next next;
        int endCode = 0;
    };

    LauncherFlow(LauncherEnvironment environment, InstallerQuery& installer, ProcessRunner& runner,
                 LauncherUi& ui, Machine& machine);

    // The dialog's initialisation; End carries the code the dialog ends with.
    Outcome Initialise();
    int StartInstallation();
    int ResumeInstallation();
    void RegisterRunOnce();
    // The session is asked to end, and ends.
    void QueryEndSession();
    void EndSession() { RegisterRunOnce(); }

    // Command lines; empty when the package is not named.
    std::optional<Text> BuildProductCommandLine(bool uninstall);
    std::optional<Text> BuildOutbreakCommandLine(bool uninstall);
    Text BuildPropertyList() const;

    // What the dialog shows.
    const LauncherIni& Ini() const { return ini_; }
    Text UiString(const Text& key, const Text& def) const { return ini_.UiString(key, def); }
    CheckBox alerting, outbreak, wizard;
    bool hidden = false;
    bool Silent() const { return silent_; }
    int Kind() const { return product_ != nullptr ? product_->kind : 0; }
    Text ProductName() const { return productName_; }

  private:
    Text Setup(const Text& key, const Text& def) const { return ini_.Setup(key, def); }
    Text InDir(const Text& name) const { return env_.launcherDir + u"\\" + name; }
    Text LogPath(const Text& file);
    bool IsProductInstalled(const Text& code);
    void ReadChoices();
    void HideWindow();

    LauncherEnvironment env_;
    InstallerQuery& installer_;
    ProcessRunner& runner_;
    LauncherUi& ui_;
    Machine& machine_;
    LauncherIni ini_;
    const KnownProduct* product_ = nullptr;
    Text productName_, productCode_;
    bool silent_ = false, noUi_ = false, runOnce_ = false, resume_ = false, restarting_ = false;
    bool installed_ = false, alertingPresent_ = false, outbreakPresent_ = false;
    bool installAlerting_ = false, installOutbreak_ = false, runWizard_ = false;
};

// " NAME=\"value\"", with a quote inside the value doubled.
Text Property(const Text& name, const Text& value);

} // namespace launcher
