// A console plug-in's registry key under the agent's plug-in root: where its library lies and its
// debug settings.  The plug-ins only read it; the agent's installation writes it.
#pragma once
#include "winrt/wintypes.h"

#include <string>

inline constexpr const char* kStvPluginRoot = "SOFTWARE\\Kelvara Group\\Stanvard\\Application Plugins\\";

struct StvPluginKey {
    std::string pluginPath; // empty when the key has no "Plugin Path"
    DWORD debug = 0;
    std::string debugFileName; // empty when not set
};

// Text values are read up to the sizes the agent allows ("Plugin Path" 256, "DebugFileName" 260 bytes).
StvPluginKey ReadStvPluginKey(const std::string& softwareId);
