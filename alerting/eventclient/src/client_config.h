// The alert client configuration of an application in the registry, the current application and
// the configuration key on this or another computer.
#pragma once
#include <string>
#include "winrt/registry.h"

namespace kveventu {

struct AlertClientConfig {
    DWORD localConfig = 1;
    DWORD remoteConfig = 1;
    std::u16string centralizedPath;
    std::u16string serverPath;
    DWORD alertType = 4;
    std::u16string logicalName;
    DWORD activeDirectory = 1;
    DWORD noActiveDir = 0;
    DWORD noIp = 0;
    std::u16string ip;
    DWORD ipAge = 0;
    // Set when the key is opened, cleared by the first value read.
    bool noValue = true;
    bool opened = false;
    bool remote = false;
    std::u16string computer;
};

inline constexpr DWORD kAlertFolder = 2;
inline constexpr DWORD kAlertServer = 4;
inline constexpr DWORD kAlertingOff = 0x80000000u;

// The configuration root of every application.
inline constexpr const char16_t* kAlertClientRoot =
    u"Software\\Kelvara Group\\Trisk\\Shared Components\\Alert Client";

// The current application: -1 until one is selected (key "Default").
int CurrentApp();
// Selects appType (1..25, any other 21) and creates its key when missing: 0 or the registry error.
LSTATUS SelectApp(int appType);
// The key name of the current application.
std::u16string CurrentKeyName();

// This computer's name ("" when it cannot be read).
std::u16string ThisComputer();
// Whether a computer name means this computer (null, empty, "\\", this computer's name with or
// without two backslashes).
bool IsThisComputer(const char16_t* computer);

// Reads the current application's configuration on computer (null: this one).  False when the key
// cannot be opened, which for another computer is always the case when it cannot be reached.
bool ReadConfig(const char16_t* computer, AlertClientConfig& config);
// Writes it back where it was read; nothing when the read opened no key.
bool WriteConfig(const AlertClientConfig& config);

} // namespace kveventu
