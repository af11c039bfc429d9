// Building each export's request.
#include "consoleplugins/frame/StvExports.h"

#include <cstring>

// Turns the arguments of an export call into a StvRequest: the kind, copied texts and the one
// callback that fits the kind, which frame.Call then carries to the worker and waits for. The
// fields a request kind does not use stay as StvRequest sets them.
std::string StvCopyText(const char* text) {
    if (!text)
        return {};
    // strnlen stops at 256, so nothing beyond that is read: a 300-character id yields its first
    // 256 characters.
    return std::string(text, strnlen(text, 256));
}

BOOL StvGetProperties(StvPluginFrame& frame, const char* softwareId, SetPropertyCallback callback) {
    StvRequest request;
    request.kind = StvRequestKind::Properties;
    request.softwareId = StvCopyText(softwareId);
    request.setProperty = callback;
    return frame.Call("SVPLUGIN_GetProperties", std::move(request));
}

BOOL StvEnforcePolicy(StvPluginFrame& frame, const char* softwareId, GetPolicyValueCallback callback) {
    StvRequest request;
    request.kind = StvRequestKind::Policy;
    request.softwareId = StvCopyText(softwareId);
    request.getPolicy = callback;
    return frame.Call("SVPLUGIN_EnforcePolicy", std::move(request));
}

BOOL StvEnforceTask(StvPluginFrame& frame, const char* softwareId, const char* taskId,
                    GetTaskValueCallback callback, DWORD* cookie) {
    StvRequest request;
    request.kind = StvRequestKind::Task;
    request.softwareId = StvCopyText(softwareId);
    request.taskId = StvCopyText(taskId);
    request.getTask = callback;
    request.cookie = cookie;
    return frame.Call("SVPLUGIN_EnforceTask", std::move(request));
}
