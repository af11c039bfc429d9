// What the launcher asks of the machine, behind interfaces that tests replace.
#pragma once
#include <string>

namespace launcher {

using Text = std::u16string;

class InstallerQuery {
  public:
    virtual ~InstallerQuery() = default;
    // Whether the installer library could be loaded; without it nothing counts as installed.
    virtual bool Loaded() const = 0;
    virtual bool IsProductInstalled(const Text& code) = 0;
    virtual bool IsVersionAtLeast(unsigned major) = 0;
};

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // The program between double quotes, a blank and the arguments; -2 when it cannot be started
    // (or the wait fails); with wait its exit code, else 0.
    virtual int Run(const Text& program, const Text& arguments, bool wait) = 0;
};

class LauncherUi {
  public:
    virtual ~LauncherUi() = default;
    virtual void ShowError(const Text& text) = 0;
    virtual void SetStatus(const Text& text) = 0;
    virtual void Hide() = 0;
};

class Machine {
  public:
    virtual ~Machine() = default;
    virtual bool CanOpen(const Text& path) = 0;
    // HKEY_LOCAL_MACHINE text value; failures are the caller's to ignore.
    virtual bool SetMachineValue(const Text& key, const Text& name, const Text& value) = 0;
    // Creates the folder when missing.
    virtual void EnsureFolder(const Text& path) = 0;
};

} // namespace launcher
