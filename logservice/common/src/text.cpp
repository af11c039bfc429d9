/*
 * Converts UTF-8 text to UTF-16, one code point at a time.
 */
#include "logcommon/text.h"

#include "plutf/utf.h"

namespace logcommon {

std::u16string WideFromUtf8(std::string_view text) {
    std::u16string wide;
    while (!text.empty()) {
        char32_t cp = 0;
        size_t used = plutf::DecodeUtf8(text, &cp);
        plutf::AppendUtf16(wide, cp);
        // Dropping at least one byte per round makes the loop end.
        text.remove_prefix(used == 0 ? 1 : used);
    }
    return wide;
}

} // namespace logcommon
