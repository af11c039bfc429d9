/*
 * Plain functions without shared state that break wide text into pieces, shorten it, and convert
 * between decimal text and long.
 */
#include "outbreak/rules/ObRecordText.h"

namespace obrules {

std::vector<std::u16string> SplitPieces(const std::u16string& text, char16_t separator, size_t limit) {
    std::vector<std::u16string> pieces;
    size_t at = 0;
    while (at <= text.size() && pieces.size() < limit) {
        size_t end = text.find(separator, at);
        if (end == std::u16string::npos)
            end = text.size();
        if (end > at)
            pieces.push_back(text.substr(at, end - at));
        // When no separator was left, end is the text's size and this step ends the loop; "a,,b"
        // gives a and b.
        at = end + 1;
    }
    return pieces;
}

std::u16string Cut(const std::u16string& text, size_t capacity) {
    return text.size() > capacity ? text.substr(0, capacity) : text;
}

long ParseDecimal(const std::u16string& text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
        ++at;
    bool negative = at < text.size() && text[at] == u'-';
    if (at < text.size() && (text[at] == u'-' || text[at] == u'+'))
        ++at;
    // Accumulated unsigned so that too many digits wrap instead of overflowing a signed type; "-2"
    // becomes 0 - 2, which converts back to -2.
    unsigned long value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at)
        value = value * 10 + static_cast<unsigned long>(text[at] - u'0');
    return static_cast<long>(negative ? 0ul - value : value);
}

std::u16string Decimal(long value) {
    std::string narrow = std::to_string(value);
    return std::u16string(narrow.begin(), narrow.end());
}

} // namespace obrules
