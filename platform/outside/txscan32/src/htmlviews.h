// The views of an HTML document in which a signature of its decoded text is met, as a browser
// would decode it: the document in UTF-8 when it is UTF-16, its character references resolved, its
// text without tags and comments, and its script and style bodies with their escapes undone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace txscan {

// Only the views that differ from the bytes themselves; none when nothing is decoded.
std::vector<std::string> HtmlViews(const uint8_t* data, size_t size);

// A UTF-16 text with its byte order mark, as UTF-8; false (and *out untouched) for any other text.
bool Utf16WithMarkToUtf8(const uint8_t* data, size_t size, std::string* out);

} // namespace txscan
