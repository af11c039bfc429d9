// The launcher's services on the platform: the installer library, programs and the registry.
#pragma once
#include "launcher_flow.h"
#include "winrt/libloader.h"

namespace launcher {

// MSI.DLL from the system directory, as the installer keeps it there.
class MsiLibrary : public InstallerQuery {
  public:
    explicit MsiLibrary(const Text& systemDirectory);
    ~MsiLibrary() override;
    bool Loaded() const override { return module_ != nullptr; }
    bool IsProductInstalled(const Text& code) override;
    bool IsVersionAtLeast(unsigned major) override;

  private:
    HMODULE module_ = nullptr;
};

class PlatformRunner : public ProcessRunner {
  public:
    int Run(const Text& program, const Text& arguments, bool wait) override;
};

class PlatformMachine : public Machine {
  public:
    bool CanOpen(const Text& path) override;
    bool SetMachineValue(const Text& key, const Text& name, const Text& value) override;
    void EnsureFolder(const Text& path) override;
};

// The environment of this process: its program file, directory, temporary folder, the installer
// in the system directory and its arguments.
LauncherEnvironment PlatformEnvironment(int argc, char** argv, Text* systemDirectory);

} // namespace launcher
