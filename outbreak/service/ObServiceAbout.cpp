#include "outbreak/service/ObServiceAbout.h"
#include <atomic>
#include "outbreak/service/ObMessages.h"

namespace {
// The library is loaded by name at the call, never linked: its two calls as it exports them.
typedef void (*AboutExW)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, void*);
typedef BOOL (*VersionW)(HMODULE, LPWSTR, UINT);

std::atomic<bool> g_aboutOpen{false};
} // namespace

bool ShowServiceAbout(HWND parent, HMODULE language) {
    if (g_aboutOpen.exchange(true))
        return false;
    bool shown = false;
    if (HMODULE library = LoadLibraryW(u"kvgcomn.dll")) {
        auto about = reinterpret_cast<AboutExW>(GetProcAddress(library, "KVGCOMN_DisplayKVGAboutExW"));
        auto version = reinterpret_cast<VersionW>(GetProcAddress(library, "KVGCOMN_GetProductVersionW"));
        // Resolved though never called: a library without it is not the one the service knows.
        const bool copyright = GetProcAddress(library, "KVGCOMN_GetProductCopyrightW") != nullptr;
        WCHAR text[256] = {};
        if (about != nullptr && version != nullptr && copyright && version(nullptr, text, 256)) {
            std::u16string notice = ObMessageText(language, 1025).substr(0, 255);
            std::u16string name = ObMessageText(language, 958);
            about(parent, name.c_str(), text, notice.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            shown = true;
        }
        FreeLibrary(library);
    }
    g_aboutOpen = false;
    return shown;
}
