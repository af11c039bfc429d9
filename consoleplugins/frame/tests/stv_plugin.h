// The frame tests' view of the probe plug-in: its key, its library and its exports.
#pragma once
#include "consoleplugins/frame/StvTypes.h"
#include "winrt/libloader.h"
#include "winrt/registry.h"

#include <cstdlib>
#include <string>

namespace stvtest {

// Lets a test drive the probe plug-in as an agent would. A test writes the registry key and sets
// the waits, then constructs a Plugin, which loads the library and looks up its exports, and calls
// through the function pointers. The key and the environment are shared by the whole process, so a
// later write replaces what a fixture set before.
inline const std::string kLibrary = std::string(TALVEX_TEST_BIN_DIR) + "/stvframetest.dll";
inline const char kKey[] = "SOFTWARE\\Kelvara Group\\Stanvard\\Application Plugins\\STVTEST00000";

using GetPropertiesFn = BOOL (*)(const char*, SetPropertyCallback);
using EnforcePolicyFn = BOOL (*)(const char*, GetPolicyValueCallback);
using EnforceTaskFn = BOOL (*)(const char*, const char*, GetTaskValueCallback, DWORD*);

// Writes the plug-in's key; an empty path leaves "Plugin Path" out.
inline void WriteKey(const std::string& path, DWORD debug = 0, const std::string& debugFile = {}) {
    HKEY key = nullptr;
    // Opens the key when it is already there, so a test can call this again after SetUp to change
    // values.
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (!path.empty())
        RegSetValueExA(key, "Plugin Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1));
    // Written on every call, so leaving the argument out switches debugging back to 0.
    RegSetValueExA(key, "Debug", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&debug), sizeof(debug));
    if (!debugFile.empty())
        RegSetValueExA(key, "DebugFileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(debugFile.c_str()),
                       static_cast<DWORD>(debugFile.size() + 1));
    RegCloseKey(key);
}

// request wait in milliseconds; the others short.
inline void SetRequestWait(unsigned milliseconds) {
    // For 300 this gives "300,0,50,0": no settling or retiring time and a worker that polls every
    // 50 ms.
    setenv("TALVEX_STV_WAITS", (std::to_string(milliseconds) + ",0,50,0").c_str(), 1);
}

// The members are initialised in the order of declaration, so module has to stay first: the
// lookups below use it. An export that is not found gives a null pointer, and the library stays
// loaded when the object goes.
struct Plugin {
    HMODULE module = LoadLibraryA(kLibrary.c_str());
    GetPropertiesFn getProperties =
        reinterpret_cast<GetPropertiesFn>(GetProcAddress(module, "SVPLUGIN_GetProperties"));
    EnforcePolicyFn enforcePolicy =
        reinterpret_cast<EnforcePolicyFn>(GetProcAddress(module, "SVPLUGIN_EnforcePolicy"));
    EnforceTaskFn enforceTask =
        reinterpret_cast<EnforceTaskFn>(GetProcAddress(module, "SVPLUGIN_EnforceTask"));
};

} // namespace stvtest
