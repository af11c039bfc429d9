/*
 * Forwards both conversions to the shared text libraries and turns a null wide pointer into an
 * empty string.
 */
#include "wide.h"

#include "logcommon/text.h"
#include "plutf/utf.h"

namespace kvgdb {

std::u16string WideFromUtf8(const std::string& text) {
    return logcommon::WideFromUtf8(text);
}

std::string Utf8FromWide(const WCHAR* text) {
    return text == nullptr ? std::string() : plutf::Utf8FromUtf16(std::u16string_view(text));
}

} // namespace kvgdb
