// UTF-8 to the platform's 16-bit text.
#pragma once
#include "plutf/utf.h"

#include <string>
#include <string_view>

namespace installer {

// Decodes one character at a time and appends it as UTF-16. Where decoding yields no length, one
// byte is consumed as U+FFFD, so the loop still advances.
inline std::u16string Widen(std::string_view text) {
    std::u16string wide;
    while (!text.empty()) {
        char32_t cp = 0xFFFD;
        size_t length = plutf::DecodeUtf8(text, &cp);
        if (length == 0)
            length = 1, cp = 0xFFFD;
        plutf::AppendUtf16(wide, cp);
        text.remove_prefix(length);
    }
    return wide;
}

} // namespace installer
