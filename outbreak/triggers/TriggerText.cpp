// Reading a trigger text.
#include "TriggerText.h"
#include <cstdlib>

std::u16string TaggedValue(const std::u16string& text, const std::u16string& begin,
                           const std::u16string& end) {
    size_t at = text.find(begin);
    if (at == std::u16string::npos)
        return {};
    size_t from = at + begin.size();
    // The end tag is looked for from one character after the begin tag.
    size_t stop = from + 1 <= text.size() ? text.find(end, from + 1) : std::u16string::npos;
    // With "<BN><EN>" the search starts inside the end tag, so an empty value counts as missing
    // unless a later end tag turns up.
    if (stop == std::u16string::npos)
        return {};
    return text.substr(from, std::min<size_t>(stop - from, 255));
}

long LeadingNumber(const std::u16string& text) {
    std::string narrow;
    // A character outside ASCII becomes '?', which ends the number for atol; text without leading
    // digits gives 0.
    for (char16_t c : text.substr(0, 19))
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return std::atol(narrow.c_str());
}

std::optional<TriggerSettings> ParseTriggerText(const std::u16string& text, DWORD timeStep) {
    std::u16string limit = TaggedValue(text, u"<BN>", u"<EN>");
    std::u16string window = TaggedValue(text, u"<BH>", u"<EH>");
    if (limit.empty() || window.empty() || timeStep == 0)
        return std::nullopt;
    std::u16string words[3];
    size_t count = 0;
    // Runs of blanks act as one separator and words after the third are ignored. Absent words stay
    // empty and read as 0, so "2" means two hours.
    for (size_t i = 0; i < window.size() && count < 3;) {
        while (i < window.size() && window[i] == u' ')
            ++i;
        size_t start = i;
        while (i < window.size() && window[i] != u' ')
            ++i;
        if (i > start)
            words[count++] = window.substr(start, i - start);
    }
    // The middle word is skipped: "1 hours 30 minutes" gives 3600 + 1800 = 5400 seconds, or 270
    // steps of 20 seconds.
    long seconds = LeadingNumber(words[0]) * 3600 + LeadingNumber(words[2]) * 60;
    if (seconds < static_cast<long>(timeStep))
        return std::nullopt;
    return TriggerSettings{static_cast<DWORD>(LeadingNumber(limit)), static_cast<DWORD>(seconds / timeStep)};
}
