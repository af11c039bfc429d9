// OUTBREAKStv.so, the outbreak console plug-in: it works on the caller's thread, so it needs no frame.
// It lives in the outbreak product's directory, whose rule file the service reads.
#include "consoleplugins/frame/StvTypes.h"
#include "consoleplugins/outbreakstv/ObModuleCatalogue.h"
#include "consoleplugins/outbreakstv/ObPolicy.h"
#include "winrt/dllentry.h"

namespace {
// Exports the plug-in's entry points and does the work directly in the call. DllMain keeps the
// module handle, from which a policy call derives the directory to write to and the key names to
// use. That call first reads which modules the catalogue offers and then hands everything to
// ObEnforcePolicy. Properties consist of the version alone, and the task exports return fixed
// values.
const char kProductVersion[] = "4.6.188.0";
HMODULE g_module = nullptr;

// Keeps the trailing separator, so a file name can be appended directly: "C:\ob\x.dll" gives
// "C:\ob\". A path without a separator gives an empty directory.
std::u16string OwnDirectory() {
    char16_t path[1024] = {0};
    DWORD length = GetModuleFileNameW(g_module, path, 1023);
    std::u16string dir(path, length);
    size_t cut = dir.find_last_of(u"\\/");
    return cut == std::u16string::npos ? std::u16string() : dir.substr(0, cut + 1);
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) BOOL SVPLUGIN_GetProperties(const char* id, SetPropertyCallback cb) {
    if (!id || !cb)
        return FALSE;
    cb(id, "General", "szProductVer", kProductVersion, 0, sizeof(kProductVersion));
    return TRUE;
}
__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // Other reasons, such as thread attach, leave the handle as it is.
    if (reason == DLL_PROCESS_ATTACH)
        g_module = module;
    return TRUE;
}
__attribute__((visibility("default"))) BOOL SVPLUGIN_EnforcePolicy(const char* id,
                                                                   GetPolicyValueCallback cb) {
    ObModules modules;
    // The arguments are tested first, so the catalogue is not read for a call that is refused
    // anyway. It is read anew on each policy, so a product added since the last one counts.
    if (!id || !cb || !ObReadModuleCatalogue(rulewiz::ObCatalog::CataloguePath(), &modules))
        return FALSE;
    return ObEnforcePolicy(id, cb, modules, OwnDirectory(), g_module);
}
// Ignores its arguments: the callback is not called and nothing is written through the cookie
// pointer.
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
