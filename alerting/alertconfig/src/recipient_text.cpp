// The recipient text operations.
#include "recipient_text.h"

namespace alvcnfg {
namespace {

// Finds recipient items by plain search for the key, a colon and a quote, and rewrites them by
// cutting and appending. SetRecipientKey reads the Type from the same text it changes, so Type has
// to be there before Recipient is set, or the backslashes are not added. Comparison folds only A
// to Z; other letters must match exactly.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::u16string GetRecipientKey(const std::u16string& text, const std::u16string& key) {
    size_t at = text.find(key + u":\"");
    if (at == std::u16string::npos)
        return {};
    // The 2 steps over the colon and the opening quote. In Type:"E-Mail" at 0, start is 6 and end
    // is 12.
    size_t start = at + key.size() + 2;
    size_t end = text.find(u'"', start);
    return end == std::u16string::npos ? std::u16string() : text.substr(start, end - start);
}

bool IsStorableValue(const std::u16string& value) {
    return value.find(u'"') == std::u16string::npos;
}

bool KindNamesUncTarget(const std::u16string& type) {
    return type == u"Printer" || type == u"Forward" || type == u"Network Message";
}

std::u16string WithLeadingBackslashes(const std::u16string& name) {
    std::u16string result = name;
    // The first step supplies the first backslash, the second the other: srv and \srv both become
    // \\srv, \\srv stays as it is, and an empty name becomes two backslashes alone.
    if (result.empty() || result[0] != u'\\')
        result.insert(0, 1, u'\\');
    if (result.size() < 2 || result[1] != u'\\')
        result.insert(1, 1, u'\\');
    return result;
}

bool SetRecipientKey(std::u16string& text, const std::u16string& key, const std::u16string& value) {
    if (!IsStorableValue(value) || !IsStorableValue(key))
        return false;
    std::u16string stored = value;
    if (key == u"Recipient" && KindNamesUncTarget(GetRecipientKey(text, u"Type")))
        stored = WithLeadingBackslashes(value);
    size_t at = text.find(key + u":\"");
    if (at != std::u16string::npos) {
        size_t close = text.find(u'"', at + key.size() + 2);
        // Up to and including the character after the closing quote (its blank).
        size_t end = close == std::u16string::npos ? text.size() : std::min(text.size(), close + 2);
        text.erase(at, end - at);
    }
    // Keeps a blank between the items when the last one came without its own. An empty text
    // therefore begins with a blank.
    if (text.empty() || text.back() != u' ')
        text += u' ';
    text += key + u":\"" + stored + u"\" ";
    return true;
}

bool RecipientKeyEquals(const std::u16string& text, const std::u16string& key, const std::u16string& value,
                        bool caseSensitive) {
    std::u16string stored = GetRecipientKey(text, key);
    return caseSensitive ? stored == value : EqualsIgnoringCase(stored, value);
}

void ApplyDefaultPriority(std::u16string& text) {
    if (GetRecipientKey(text, u"Priority Level").empty())
        SetRecipientKey(text, u"Priority Level", u"1");
}

} // namespace alvcnfg
