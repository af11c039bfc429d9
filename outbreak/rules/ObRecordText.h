// The record grammar of the rule file: pieces split at a separator with empty ones skipped, texts
// cut to the place that holds them, numbers read and written in decimal.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace obrules {

// The non-empty pieces of text between separators, at most `limit` of them.
std::vector<std::u16string> SplitPieces(const std::u16string& text, char16_t separator,
                                        size_t limit = SIZE_MAX);

// The text cut to `capacity` characters.
std::u16string Cut(const std::u16string& text, size_t capacity);

// Leading blanks, an optional sign, the digits up to the first other character; 0 without digits.
long ParseDecimal(const std::u16string& text);
std::u16string Decimal(long value);

} // namespace obrules
