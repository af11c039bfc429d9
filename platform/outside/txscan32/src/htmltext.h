// The text of an HTML document with its character references resolved (&#84;, &#x54;, &amp; ...),
// so that signatures written as references are met as the browser would show them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace txscan {

// Characters above U+00FF come out as UTF-8; references that do not resolve stay as they are.
// False (and *out untouched) when the text holds no reference.
bool ResolveCharacterReferences(const uint8_t* data, size_t size, std::string* out);

} // namespace txscan
