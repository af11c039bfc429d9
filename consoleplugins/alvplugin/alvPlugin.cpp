// AlvPlugin.so, the alerting console plug-in: it works on the caller's thread, so it needs no frame.
#include "consoleplugins/alvplugin/AlvPlugin.h"

extern "C" {
// Exports the plug-in's entry points under plain C names, so that a host can look them up in the
// library. Properties and policy pass straight to AlvGetProperties and AlvEnforcePolicy with the
// caller's callback; the task calls do nothing and answer 0.
__attribute__((visibility("default"))) BOOL SVPLUGIN_GetProperties(const char* id, SetPropertyCallback cb) {
    return AlvGetProperties(id, cb);
}
__attribute__((visibility("default"))) BOOL SVPLUGIN_EnforcePolicy(const char* id,
                                                                   GetPolicyValueCallback cb) {
    return AlvEnforcePolicy(id, cb);
}
// The arguments are ignored, and the DWORD behind the last pointer is left unchanged.
__attribute__((visibility("default"))) BOOL SVPLUGIN_EnforceTask(const char*, const char*,
                                                                 GetTaskValueCallback, DWORD*) {
    return 0;
}
__attribute__((visibility("default"))) int SVPLUGIN_GetTaskStatus() {
    return 0;
}
__attribute__((visibility("default"))) int SVPLUGIN_StopTask() {
    return 0;
}
__attribute__((visibility("default"))) int SVPLUGIN_FreeCookie() {
    return 0;
}
}
