// Reading a plug-in's key.
#include "consoleplugins/frame/StvPluginKey.h"

#include "winrt/registry.h"

#include <vector>

namespace {

// Reads a plug-in's settings value by value, so a missing or wrongly typed one leaves only its own
// field at the default, and a key that cannot be opened gives a StvPluginKey of defaults. ReadText
// treats a text longer than its limit as missing instead of cutting it: 300 bytes under "Plugin
// Path" give an empty path.
std::string ReadText(HKEY key, const char* name, DWORD limit) {
    // The extra zero byte ends text stored without a terminator.
    std::vector<char> buffer(limit + 1, 0);
    DWORD size = limit;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    return std::string(buffer.data());
}

} // namespace

StvPluginKey ReadStvPluginKey(const std::string& softwareId) {
    StvPluginKey result;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(kStvPluginRoot) + softwareId).c_str(), 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return result;
    result.pluginPath = ReadText(key, "Plugin Path", 256);
    result.debugFileName = ReadText(key, "DebugFileName", 260);
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    if (RegQueryValueExA(key, "Debug", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        result.debug = value;
    RegCloseKey(key);
    return result;
}
