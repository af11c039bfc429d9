// Reading and writing the alert client configuration of the current application.
#include "client_config.h"
#include <cstring>
#include "alternate_mode.h"
#include "app_table.h"
#include "keep_loaded.h"
#include "key_watch.h"
#include <mutex>
#include "winrt/securitybase.h"
#include "winrt/sysinfo.h"

namespace kveventu {
namespace {

// Loads and stores one application's alert settings, choosing the key from three places: the
// user's hive in the alternate mode, HKLM here, or HKLM of another computer. SelectApp sets
// currentApp, from which KeyPath builds the HKLM path of later reads and writes; until it runs,
// the key "Default" is used. ReadConfig answers from the kept copy while the watched key is
// unchanged, and WriteConfig finds the key again by the remote and computer fields that the read
// left in the config.
int currentApp = -1;

// This computer's configuration of the current application as last read, kept while its key is
// unchanged: every alert resolves its destination and reads its source address from it.  Made once
// and never destroyed, so that no registry call runs while the process ends.
struct KeptConfig {
    // Guards watch, valid and config together; SelectApp and ReadConfig both hold it while they
    // check them.
    std::mutex mutex;
    KeyWatch watch{REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, false};
    // True only when the watch was armed before the read that filled config.
    bool valid = false;
    AlertClientConfig config;
};
KeptConfig& Kept() {
    // The initialiser of a local static runs once even when several threads arrive together, so
    // there is a single mutex for all callers.
    static KeptConfig* kept = [] {
        KeepLibraryLoaded();
        return new KeptConfig;
    }();
    return *kept;
}

LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds only a to z, by subtracting 32 ('a' is 97, 'A' is 65); other letters have to match
        // exactly.
        char16_t x = a[i] >= 'a' && a[i] <= 'z' ? a[i] - 32 : a[i];
        char16_t y = b[i] >= 'a' && b[i] <= 'z' ? b[i] - 32 : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::u16string KeyPath() {
    return std::u16string(kAlertClientRoot) + u"\\" + CurrentKeyName();
}

// The configuration key: local, or in the remote registry of another computer.  A name too long
// for a computer is unreachable: it must not stand for this computer's configuration.
LSTATUS OpenKey(const char16_t* computer, REGSAM access, HKEY* key) {
    // The alternate mode wins over the computer argument: even a remote name opens the user's key
    // then.
    if (AlternateModeOn())
        return RegOpenKeyExW(HKEY_CURRENT_USER, W(AlternatePath()), 0, access, key);
    if (IsThisComputer(computer))
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(KeyPath()), 0, access, key);
    std::u16string name(computer);
    if (name.rfind(u"\\\\", 0) != 0)
        name.insert(0, u"\\\\");
    // Two backslashes and 15 characters make 17; a name of 16 characters comes to 18 and is
    // refused before any network call.
    if (name.size() > 17)
        return ERROR_BAD_NETPATH;
    HKEY remote = nullptr;
    LSTATUS status = RegConnectRegistryW(W(name), HKEY_LOCAL_MACHINE, &remote);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegOpenKeyExW(remote, W(KeyPath()), 0, access, key);
    // The subkey handle stays usable after the handle of the remote root is closed, so the caller
    // has just one key to close.
    RegCloseKey(remote);
    return status;
}

void ReadString(HKEY key, const char16_t* name, std::u16string& value, DWORD bytes, bool& noValue) {
    // Registry strings need not end in a terminator, so the buffer has one zero character more
    // than the value can fill: 520 bytes give 261 characters. A longer value makes the query fail
    // and reads as empty.
    std::u16string buffer(bytes / 2 + 1, u'\0');
    DWORD type = 0, size = bytes;
    if (RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                         reinterpret_cast<LPBYTE>(buffer.data()), &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        value = buffer.substr(0, buffer.find(u'\0'));
        noValue = false;
    } else {
        value.clear();
    }
}

void ReadNumber(HKEY key, const char16_t* name, DWORD& value, DWORD fallback, bool& noValue) {
    DWORD data = 0, type = 0, size = sizeof data;
    if (RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(name), nullptr, &type,
                         reinterpret_cast<LPBYTE>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof data) {
        value = data;
        noValue = false;
    } else {
        // noValue is left as it is, so a missing value does not undo the mark of one that was read
        // before.
        value = fallback;
    }
}

bool WriteString(HKEY key, const char16_t* name, const std::u16string& value) {
    // The size is in bytes and counts the terminator: a value of 3 characters is written as 8
    // bytes.
    return RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool WriteNumber(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
}

} // namespace

int CurrentApp() {
    return currentApp;
}

std::u16string CurrentKeyName() {
    // SelectApp stores only 1 to 25, and AppKeyName has a row for each of these, so no null
    // pointer reaches the string.
    return currentApp < 0 ? u"Default" : AppKeyName(static_cast<unsigned>(currentApp));
}

LSTATUS SelectApp(int appType) {
    // The choice stays in force even when creating the key fails below.
    currentApp = appType >= 1 && appType <= 25 ? appType : 21;
    {
        // A key still watched unchanged exists: nothing to create.
        KeptConfig& kept = Kept();
        std::lock_guard lock(kept.mutex);
        if (!AlternateModeOn() && kept.valid && kept.watch.Unchanged(HKEY_LOCAL_MACHINE, KeyPath()))
            return ERROR_SUCCESS;
    }
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(KeyPath()), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &key, nullptr);
    if (status == ERROR_SUCCESS)
        RegCloseKey(key);
    return status;
}

std::u16string ThisComputer() {
    WCHAR name[64];
    DWORD size = 64;
    // On success size is the length without the terminator, which is what the string constructor
    // needs.
    if (!GetComputerNameW(name, &size))
        return {};
    return std::u16string(reinterpret_cast<const char16_t*>(name), size);
}

bool IsThisComputer(const char16_t* computer) {
    if (!computer || !*computer)
        return true;
    std::u16string name(computer);
    if (name == u"\\\\")
        return true;
    if (name.rfind(u"\\\\", 0) == 0)
        name.erase(0, 2);
    return EqualNoCase(name, ThisComputer());
}

namespace {

bool ReadFromRegistry(const char16_t* computer, AlertClientConfig& config) {
    HKEY key = nullptr;
    // Only a refused access is tried again with plain read rights; a missing key or an unreachable
    // computer fails at once.
    LSTATUS status = OpenKey(computer, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key);
    if (status == ERROR_ACCESS_DENIED)
        status = OpenKey(computer, KEY_READ, &key);
    if (status != ERROR_SUCCESS)
        return false;
    // Starts from fresh defaults, so that no field of an earlier read survives in the caller's
    // object.
    config = AlertClientConfig{};
    config.opened = true;
    bool& none = config.noValue;
    ReadNumber(key, u"LocalConfig", config.localConfig, 1, none);
    ReadNumber(key, u"RemoteConfig", config.remoteConfig, 1, none);
    ReadString(key, u"Centralized Alerting Path", config.centralizedPath, 520, none);
    ReadString(key, u"Alvend Server Path", config.serverPath, 520, none);
    ReadNumber(key, u"AlertType", config.alertType, 4, none);
    ReadString(key, u"Alvend Logical Name", config.logicalName, 520, none);
    ReadNumber(key, u"Active Directory", config.activeDirectory, 1, none);
    ReadNumber(key, u"No Active Dir", config.noActiveDir, 0, none);
    ReadNumber(key, u"NoIP", config.noIp, 0, none);
    ReadString(key, u"Ip", config.ip, 64, none);
    ReadNumber(key, u"IpAge", config.ipAge, 0, none);
    RegCloseKey(key);
    config.remote = !IsThisComputer(computer);
    config.computer = computer && config.remote ? computer : u"";
    return true;
}

} // namespace

bool ReadConfig(const char16_t* computer, AlertClientConfig& config) {
    // Neither the user's key nor a remote one is watched, so these reads go to the registry each
    // time.
    if (AlternateModeOn() || !IsThisComputer(computer))
        return ReadFromRegistry(computer, config);
    KeptConfig& kept = Kept();
    std::lock_guard lock(kept.mutex);
    const std::u16string path = KeyPath();
    if (kept.valid && kept.watch.Unchanged(HKEY_LOCAL_MACHINE, path)) {
        config = kept.config;
        return true;
    }
    // Cleared first, so that a read that fails below leaves no outdated copy in use.
    kept.valid = false;
    // Armed before the read: a change made while the values are being read then shows at the next
    // check. Arming afterwards would miss it and keep the old values.
    bool watched = kept.watch.Arm(HKEY_LOCAL_MACHINE, path);
    if (!ReadFromRegistry(computer, config))
        return false;
    kept.config = config;
    // A copy without a watch could go stale unnoticed, so it is not reused and the next call reads
    // again.
    kept.valid = watched;
    return true;
}

bool WriteConfig(const AlertClientConfig& config) {
    if (!config.opened)
        return true;
    HKEY key = nullptr;
    const char16_t* computer = config.remote ? config.computer.c_str() : nullptr;
    if (OpenKey(computer, KEY_WRITE | KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // With activeDirectory 0 the stored logical name is emptied, while the caller's config keeps
    // its own.
    std::u16string logical = config.activeDirectory == 0 ? std::u16string() : config.logicalName;
    // The chain stops at the first write that fails; the values written before it stay in the
    // registry.
    bool ok = WriteNumber(key, u"LocalConfig", config.localConfig) &&
              WriteNumber(key, u"RemoteConfig", config.remoteConfig) &&
              WriteString(key, u"Centralized Alerting Path", config.centralizedPath) &&
              WriteString(key, u"Alvend Server Path", config.serverPath) &&
              WriteNumber(key, u"AlertType", config.alertType) &&
              WriteString(key, u"Alvend Logical Name", logical) &&
              WriteNumber(key, u"Active Directory", config.activeDirectory) &&
              WriteNumber(key, u"No Active Dir", config.noActiveDir) &&
              WriteNumber(key, u"NoIP", config.noIp) && WriteString(key, u"Ip", config.ip) &&
              WriteNumber(key, u"IpAge", config.ipAge);
    RegCloseKey(key);
    return ok;
}

} // namespace kveventu
