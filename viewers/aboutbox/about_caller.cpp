/*
 * Borrows the about box from a library that stays loaded just for this call. All three functions
 * and the version must be there before the box is shown, so a false return means that nothing has
 * appeared.
 */
#include "viewers/aboutbox/about_caller.h"
#include "viewers/aboutbox/kvgcomn.h"

namespace aboutbox {

bool ShowLibraryAbout(HWND parent, const std::string& title, const std::string& notice,
                      const std::string& address) {
    HMODULE library = LoadLibraryA("kvgcomn.dll");
    if (library == nullptr)
        return false;
    auto about = reinterpret_cast<KvgAboutExA>(GetProcAddress(library, "KVGCOMN_DisplayKVGAboutExA"));
    auto version = reinterpret_cast<KvgVersionA>(GetProcAddress(library, "KVGCOMN_GetProductVersionA"));
    // Looked up though never called: a library without it is not the one this program knows.
    const bool copyright = GetProcAddress(library, "KVGCOMN_GetProductCopyrightA") != nullptr;
    char text[256] = {};
    const bool shown =
        about != nullptr && version != nullptr && copyright && version(nullptr, text, sizeof text);
    if (shown)
        about(parent, title.c_str(), text, notice.c_str(), nullptr, nullptr, nullptr, address.c_str(),
              nullptr);
    FreeLibrary(library);
    return shown;
}

} // namespace aboutbox
