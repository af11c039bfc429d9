// UTF-8 (the ANSI code page) to UTF-16; ill-formed bytes become U+FFFD.
#pragma once
#include <string>
#include <string_view>

namespace logcommon {

std::u16string WideFromUtf8(std::string_view text);

} // namespace logcommon
