// Text of a mail part in its declared charset, as UTF-8 for the rules: the reference engine matches
// body rules against decoded text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace spamengine {

// UTF-8 of the text; text in US-ASCII, UTF-8, no charset or one the system cannot convert stays as
// it is.  A sequence the charset does not have becomes U+FFFD.  At most `limit` bytes.
std::string toUtf8(std::string_view text, const std::string& charset, size_t limit);

} // namespace spamengine
