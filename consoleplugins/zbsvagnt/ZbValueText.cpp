// Anti-spam value texts.
#include "consoleplugins/zbsvagnt/ZbValueText.h"

#include "consoleplugins/frame/StvDebugLog.h"

#include <algorithm>
#include <cstdio>

namespace zbvalue {

bool IsPassword(const std::string& itemName) {
    return itemName == "US_FTPPassword" || itemName == "US_ProxyPassword";
}

std::string NumberText(const std::string& itemName, double number) {
    char text[64];
    // rfind from position 0 tests the prefix alone. A port of 8080 under "US_ProxyPort" gives
    // "8080", while 25.5 under "AS_CustomDiscardLevel" gives "25.500".
    std::snprintf(text, sizeof(text), itemName.rfind("US_", 0) == 0 ? "%.0lf" : "%.3lf", number);
    return text;
}

std::string ListText(const std::vector<std::string>& entries) {
    std::string joined;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            joined += '|';
        joined += entries[i];
    }
    // Runs on the joined text, so the borders between entries are lost: "a;b" and "c" become
    // "a|b|c", which ListEntries splits into three.
    std::replace(joined.begin(), joined.end(), ';', '|');
    return joined;
}

std::vector<std::string> ListEntries(const std::string& value) {
    std::vector<std::string> entries;
    size_t start = 0;
    // start may equal the size, after a trailing '|' or for an empty value; the piece is then
    // empty and is dropped.
    while (start <= value.size()) {
        size_t end = value.find('|', start);
        std::string piece = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Duplicates are dropped here, so "a|b|a" gives "a" and "b".
        if (!piece.empty() && std::find(entries.begin(), entries.end(), piece) == entries.end())
            entries.push_back(piece);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return entries;
}

namespace {

std::string OrUndefined(const std::string& text) {
    return text.empty() ? "undefined" : text;
}

} // namespace

std::string CompileRule(const Rule& rule) {
    char score[64];
    std::snprintf(score, sizeof(score), "%.3lf", rule.haveScore ? rule.score : 0.0);
    const std::string head = (rule.enabled.empty() ? "0" : rule.enabled) + "|" + OrUndefined(rule.name) + "|";
    const std::string tail = "|" + OrUndefined(rule.applyTo) + "|" + score;
    // One byte is kept for the terminator, which leaves 1023 for the text.
    const size_t room = kRuleBuffer - 1;
    std::string description = OrUndefined(rule.description);
    // Only the description gives way. With the head "1|BAYES_99|" and the tail "|body|3.500", 11
    // bytes each, it may take 1001 bytes. The test before the subtraction keeps the unsigned
    // result from wrapping when head and tail alone exceed the room.
    if (head.size() + tail.size() + description.size() > room)
        description = CutAtCharacter(description,
                                     room > head.size() + tail.size() ? room - head.size() - tail.size() : 0);
    std::string compiled = head + description + tail;
    // Fields that alone pass the buffer are cut at its end, never written past it.
    return compiled.size() > room ? CutAtCharacter(compiled, room) : compiled;
}

} // namespace zbvalue
