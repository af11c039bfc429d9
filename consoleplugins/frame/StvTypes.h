// The agent's side of a console plug-in: the host callbacks and the request the frame hands to the
// worker thread.
#pragma once
#include "winrt/wintypes.h"

#include <string>

extern "C" {
// Value type 0: value is a text, size its length without the terminating zero; 1: a 32-bit integer,
// size 4.
typedef BOOL (*SetPropertyCallback)(const char* softwareId, const char* section, const char* name,
                                    const void* value, DWORD valueType, DWORD valueSize);
// On entry *size is the buffer's size; non-zero when the value was delivered.
typedef BOOL (*GetPolicyValueCallback)(const char* softwareId, const char* section, const char* name,
                                       void* buffer, DWORD valueType, DWORD* size);
typedef BOOL (*GetTaskValueCallback)(const char* softwareId, const char* taskId, const char* section,
                                     const char* name, void* buffer, DWORD valueType, DWORD* size);
}

enum class StvRequestKind { Properties, Policy, Task };

// One request as the worker runs it: a copy of what the export call was given.
struct StvRequest {
    StvRequestKind kind = StvRequestKind::Properties;
    std::string softwareId;
    std::string taskId;
    SetPropertyCallback setProperty = nullptr;
    GetPolicyValueCallback getPolicy = nullptr;
    GetTaskValueCallback getTask = nullptr;
    DWORD* cookie = nullptr;
};
