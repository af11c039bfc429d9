/*
 * Fills the key name table from a module's string resources and finds the wizard module that
 * carries them.
 */
#include "outbreak/rules/ObRuleKeys.h"
#include "winrt/resources.h"

namespace obrules {

bool RuleKeys::Load(HMODULE module) {
    bool any = false;
    for (unsigned id = kFirst; id <= kLast; ++id) {
        WCHAR buffer[256] = {};
        int n = module != nullptr ? LoadStringW(module, id, buffer, 256) : 0;
        // A missing string gives n = 0 and clears any name left from an earlier Load.
        m_names[id - kFirst].assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        any = any || n > 0;
    }
    return any;
}

HMODULE LoadRuleWizardResources() {
    WCHAR program[1024] = {};
    DWORD n = GetModuleFileNameW(nullptr, program, 1024);
    // A return equal to the buffer size means the path was truncated.
    if (n == 0 || n >= 1024)
        return nullptr;
    std::u16string path(program, n);
    size_t slash = path.find_last_of(u"/\\");
    path = (slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1)) + u"RuleWiz";
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

} // namespace obrules
