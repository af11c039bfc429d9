/*
 * Finds a string resource in place and returns a UTF-8 copy of it, or an empty string when the
 * lookup fails.
 */
#include "viewers/listview/resource_text.h"
#include "plutf/utf.h"
#include "winrt/resources.h"

namespace listview {

std::string LoadUtf8String(HMODULE module, unsigned id) {
    LPWSTR text = nullptr;
    // A buffer size of 0 makes LoadStringW store a read-only pointer to the resource itself, which
    // need not end in a null, so the returned length delimits it.
    int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || text == nullptr) {
        return {};
    }
    return plutf::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

} // namespace listview
