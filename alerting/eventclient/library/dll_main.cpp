// Loading and unloading KVEventU: its directory and its language resources.  Without them the load
// fails; nothing is shown, as the library loads into tasks that have no desktop.
#include "alerting/common/include/alvresload.h"
#include "alerting/common/include/alvsystem.h"
#include "alerting/eventclient/src/definitions.h"
#include "alerting/eventclient/src/module_state.h"
#include "winrt/dllentry.h"
#include "winrt/winuser.h"

namespace {

// When a process loads the library, this code records the module handle, its directory, the
// language resources and the language code in the shared LibraryState, then loads the default
// definitions for that language. The order matters: the resource search needs the directory, and
// the defaults need the language code. On unload it releases the resource library again.
constexpr const char16_t* kLoadFailure = u"KVEventU.dll: Error loading language resource DLL (kvEvtRes.dll)";

std::u16string OwnDirectory(HMODULE self) {
    WCHAR path[1024];
    DWORD n = GetModuleFileNameW(self, path, 1024);
    std::u16string whole(reinterpret_cast<const char16_t*>(path), n);
    // With no separator in the path find_last_of gives npos, and npos + 1 is 0, so the directory
    // is empty; otherwise the separator stays, as in "C:\\Alerts\\".
    return whole.substr(0, whole.find_last_of(u"\\/") + 1);
}

BOOL Attach(HINSTANCE module) {
    kveventu::LibraryState& state = kveventu::Library();
    state.self = module;
    state.directory = OwnDirectory(module);
    // The resource loader gets the directory without its trailing separator; an empty directory
    // stays empty rather than wrapping the length.
    std::u16string base = state.directory.substr(0, state.directory.size() ? state.directory.size() - 1 : 0);
    state.resources = LoadLocalizedResourceDll(reinterpret_cast<LPCWSTR>(base.c_str()),
                                               reinterpret_cast<LPCWSTR>(u"kvEvtRes.dll"));
    if (!state.resources) {
        std::u16string text = std::u16string(kLoadFailure) + u"\r\n" + ResourceLoadErrorText();
        OutputDebugStringW(reinterpret_cast<LPCWSTR>(text.c_str()));
        ReportAlertingError(reinterpret_cast<LPCWSTR>(u"Alvend Event Interface"),
                            reinterpret_cast<LPCWSTR>(text.c_str()));
        return FALSE;
    }
    state.languageCode = ChosenLanguageCode();
    kveventu::LoadDefaults(state.languageCode);
    return TRUE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH)
        return Attach(module);
    // After a failed load resources is still null, so there is nothing to free.
    if (reason == DLL_PROCESS_DETACH && kveventu::Library().resources) {
        FreeLibrary(kveventu::Library().resources);
        kveventu::Library().resources = nullptr;
    }
    return TRUE;
}
