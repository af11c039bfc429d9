// OUTBREAKStv.so, the outbreak console plug-in: it works on the caller's thread, so it needs no frame.
// Its version goes to the console; a policy needs the product catalogue of this machine, which is
// not read here yet, so it answers FALSE with nothing written.
#include "consoleplugins/frame/StvTypes.h"

#include <cstring>

namespace {
const char kProductVersion[] = "4.6.188.0";
}

extern "C" {
__attribute__((visibility("default"))) BOOL SVPLUGIN_GetProperties(const char* id, SetPropertyCallback cb) {
    if (!id || !cb)
        return FALSE;
    cb(id, "General", "szProductVer", kProductVersion, 0, sizeof(kProductVersion));
    return TRUE;
}
__attribute__((visibility("default"))) BOOL SVPLUGIN_EnforcePolicy(const char*, GetPolicyValueCallback) {
    return FALSE;
}
__attribute__((visibility("default"))) BOOL SVPLUGIN_EnforceTask(const char*, const char*,
                                                                 GetTaskValueCallback, DWORD*) {
    return 0;
}
__attribute__((visibility("default"))) int SVPLUGIN_GetTaskStatus() {
    return -1;
}
__attribute__((visibility("default"))) int SVPLUGIN_StopTask() {
    return 0;
}
__attribute__((visibility("default"))) int SVPLUGIN_FreeCookie() {
    return 0;
}
}
