#include "wide.h"

#include "plutf/utf.h"

namespace kvgdb {

std::u16string WideFromUtf8(const std::string& text) {
    std::u16string wide;
    std::string_view rest(text);
    while (!rest.empty()) {
        char32_t cp = 0;
        size_t used = plutf::DecodeUtf8(rest, &cp);
        plutf::AppendUtf16(wide, cp);
        rest.remove_prefix(used == 0 ? 1 : used);
    }
    return wide;
}

std::string Utf8FromWide(const WCHAR* text) {
    return text == nullptr ? std::string() : plutf::Utf8FromUtf16(std::u16string_view(text));
}

} // namespace kvgdb
