// Where the wizard finds what it works with: the groupware data directory under the installation
// keys of the local machine, and the export and import library in the suite's common directory.
#pragma once
#include "ExportImportRun.h"
#include "winrt/libloader.h"
#include <optional>
#include <string>

namespace eiwizard {

// The registry as the data-directory search sees it: keys under HKEY_LOCAL_MACHINE.
class MachineKeys {
  public:
    virtual ~MachineKeys() = default;
    virtual bool Opens(const std::string& key) const = 0;
    // The string value, or none when the key or the value is missing.
    virtual std::optional<std::string> Value(const std::string& key, const std::string& name) const = 0;
};

// The machine keys of winrt's registry.
class WinrtMachineKeys : public MachineKeys {
  public:
    bool Opens(const std::string& key) const override;
    std::optional<std::string> Value(const std::string& key, const std::string& name) const override;
};

// The data directory of the client or server installed, or none.
std::optional<std::string> FindNotesDataDirectory(const MachineKeys& keys);

// The export and import library, loaded for one run and freed with this object.
class ExpImpLibrary {
  public:
    ExpImpLibrary() = default;
    ~ExpImpLibrary();
    ExpImpLibrary(const ExpImpLibrary&) = delete;
    ExpImpLibrary& operator=(const ExpImpLibrary&) = delete;

    // Loads TalvexExpImp from "Common Directory"; false without the value, the library or one of
    // its three exports.
    bool Load(const MachineKeys& keys);
    // The calls with the wizard's database, product and mode.
    ExpImpCalls Calls() const;

  private:
    HMODULE module_ = nullptr;
    FARPROC export_ = nullptr, import_ = nullptr, errorStr_ = nullptr;
};

inline constexpr const char* kConfigDatabase = "Talvex\\VHX53_Config.nsf";
inline constexpr const char* kProductKey = "Software\\Kelvara Group\\Vorholt for Lotus Domino";

} // namespace eiwizard
