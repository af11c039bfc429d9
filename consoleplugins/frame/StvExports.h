// The three request exports of a Domino console plug-in, as its frame carries them; the plug-in
// defines the exported symbols and calls these.
#pragma once
#include "consoleplugins/frame/StvPluginFrame.h"

// At most 256 characters of a text from the agent; none is the empty text.
std::string StvCopyText(const char* text);

BOOL StvGetProperties(StvPluginFrame& frame, const char* softwareId, SetPropertyCallback callback);
BOOL StvEnforcePolicy(StvPluginFrame& frame, const char* softwareId, GetPolicyValueCallback callback);
BOOL StvEnforceTask(StvPluginFrame& frame, const char* softwareId, const char* taskId,
                    GetTaskValueCallback callback, DWORD* cookie);
