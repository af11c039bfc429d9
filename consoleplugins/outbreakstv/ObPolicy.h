// An outbreak policy from the console: its rules rebuilt, the installable ones written as the new
// rule file of the plug-in's directory, and the service told to reload.
#pragma once
#include "consoleplugins/frame/StvTypes.h"
#include "consoleplugins/outbreakstv/ObPolicyRules.h"
#include "winrt/libloader.h"

#include <string>

inline constexpr char16_t kObReloadEvent[] = u"DOEVENT_OutbeakReloadEvent";

// The rule file is written whole under a temporary name and renamed over the old one, so the
// service never reads half a file and no rule of an earlier file stays.  `keysModule` holds the
// rule file's key names.  FALSE when the policy or the file could not be read or written.
BOOL ObEnforcePolicy(const char* softwareId, GetPolicyValueCallback callback, const ObModules& modules,
                     const std::u16string& directory, HMODULE keysModule);
