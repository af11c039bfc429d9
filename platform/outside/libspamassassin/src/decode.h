// Decoders of mail: quoted-printable, base64 and RFC 2047 encoded words.
#pragma once

#include <string>
#include <string_view>

namespace spamengine {

// Both decoders skip what they cannot read and never write more than `limit` bytes.
std::string decodeQuotedPrintable(std::string_view text, size_t limit);
std::string decodeBase64(std::string_view text, size_t limit);
// Encoded words become their text in UTF-8 (converted from their charset); blanks between two words go.
std::string decodeEncodedWords(std::string_view text);

} // namespace spamengine
