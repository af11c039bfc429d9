// Registry text values of any size.
#include "registry_text.h"
#include <vector>

namespace alvcnfg {

// Moves UTF-16 text in and out of registry values, asking for the size first so that any length
// fits. The caller's text is assigned only on success.
bool ReadText(HKEY key, const std::u16string& name, std::u16string& text, size_t limit) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, W(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    std::vector<BYTE> data(size + 2);
    size = static_cast<DWORD>(data.size());
    if (RegQueryValueExW(key, W(name), nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
        return false;
    std::u16string value(reinterpret_cast<const char16_t*>(data.data()), size / 2);
    // The length may include terminators or lack one; cutting at the first null handles both,
    // since without a null the whole text stays.
    value = value.substr(0, value.find(u'\0'));
    if (limit && value.size() > limit)
        return false;
    text = value;
    return true;
}

LSTATUS WriteText(HKEY key, const std::u16string& name, const std::u16string& text) {
    // The size is in bytes: three characters and the terminator make 8.
    return RegSetValueExW(key, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * 2));
}

} // namespace alvcnfg
