// Reading console rule texts into the outbreak rule model.
#include "consoleplugins/outbreakstv/ObPolicyRules.h"

#include "outbreak/rules/ObRecordText.h"

#include <algorithm>

// Takes a rule from the console's chunks to a checked RuleItem. The chunks are joined without
// their end characters and up to the size limit, the text is split at '|', and the fields fill the
// rule: 13 leading ones, then triggers, actions and notifications. The last step compares the
// rule's modules with those offered and drops actions that have none. Parsing must come before
// that check, which works on the item lists.
std::string ObJoinChunks(const std::vector<std::string>& chunks) {
    std::string text;
    for (const std::string& chunk : chunks) {
        std::string inner = chunk.size() >= 2 ? chunk.substr(1, chunk.size() - 2) : std::string();
        // Cannot wrap below zero, because the loop ends as soon as the text reaches the limit.
        const size_t room = kObRuleRoom - 1 - text.size();
        text += inner.substr(0, room);
        if (text.size() >= kObRuleRoom - 1)
            break;
    }
    return text;
}

// Maps each byte to the code unit of the same value, so 0xE9 becomes U+00E9. Without the cast to
// unsigned char a negative char would be sign-extended to 0xFFE9.
std::u16string ObWiden(const std::string& text) {
    std::u16string wide;
    for (char c : text)
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

// Reverses ObWiden for values up to 255; a larger code unit becomes '?'.
std::string ObNarrow(const std::u16string& text) {
    std::string narrow;
    for (char16_t c : text)
        narrow += c > 255 ? '?' : static_cast<char>(c);
    return narrow;
}

namespace {

// Keeps empty fields, so positions stay fixed: "a||b" gives "a", "" and "b". An empty text gives
// one empty field, not none.
std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('|', start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// Items of one kind: a key name, the count and, when it is not 0, a key name and the items.
template <typename Item>
bool ReadItems(const std::vector<std::string>& fields, size_t* at, int (obrules::RuleItem::*add)(const Item&),
               obrules::RuleItem& rule) {
    // A key name and a count must be left, even for a kind without items.
    if (*at + 2 > fields.size())
        return false;
    long count = obrules::ParseDecimal(ObWiden(fields[*at + 1]));
    *at += 2;
    // With a count of 0 there is no list key name, so the position already points at the next
    // kind.
    if (count <= 0)
        return true;
    ++*at; // the list's key name
    // A count larger than the fields left stops at the end of the text. If triggers or actions run
    // out this way, the next kind finds no fields and the rule is refused.
    for (long i = 0; i < count && *at < fields.size(); ++i, ++*at) {
        Item item;
        item.Parse(ObWiden(fields[*at]));
        (rule.*add)(item);
    }
    return true;
}

// The module's name from the last '\' on; a path without one is compared whole.
std::u16string Tail(const std::u16string& path) {
    // The backslash stays in the result, so "C:\ob\a.dll" gives "\a.dll" and does not match a bare
    // "a.dll".
    size_t at = path.rfind(u'\\');
    return at == std::u16string::npos ? path : path.substr(at);
}

// Compares only the last part of the paths, so the console's install directory may differ from
// this machine's. The comparison is case-sensitive.
bool Known(const std::u16string& path, const std::vector<std::u16string>& modules) {
    const std::u16string tail = Tail(path);
    return std::any_of(modules.begin(), modules.end(),
                       [&](const std::u16string& m) { return Tail(m) == tail; });
}

} // namespace

bool ObParsePolicyRule(const std::string& text, obrules::RuleItem& rule) {
    const std::vector<std::string> fields = Fields(text);
    // The highest fixed position read below is 13, which is fields[12].
    if (text.empty() || fields.size() < 13)
        return false;
    // Positions count from 1 here, unlike the direct indexes beside it: number(7) reads fields[6].
    auto number = [&](size_t position) { return obrules::ParseDecimal(ObWiden(fields[position - 1])); };
    rule.displayName = ObWiden(fields[2]);
    rule.fingerPrint = ObWiden(fields[4]);
    rule.priority = static_cast<unsigned>(number(7));
    rule.reactionMode = static_cast<int>(number(9));
    rule.generateReport = static_cast<int>(number(11));
    rule.enabled = static_cast<int>(number(13));
    size_t at = 13;
    // The order matters, as each call starts at the field where the one before stopped. On failure
    // the rule may be partly filled, so the caller must drop it.
    return ReadItems(fields, &at, &obrules::RuleItem::AddTrigger, rule) &&
           ReadItems(fields, &at, &obrules::RuleItem::AddAction, rule) &&
           ReadItems(fields, &at, &obrules::RuleItem::AddNotify, rule);
}

// Needs one known module of each kind. It also changes the rule: unknown actions are removed,
// while unknown triggers and notifications stay as long as one of their kind is known.
bool ObIsRuleInstallable(obrules::RuleItem& rule, const ObModules& modules) {
    bool trigger = false;
    for (size_t i = 0; i < rule.Triggers().Count() && !trigger; ++i)
        trigger = Known(rule.Triggers().At(i).pluginPath, modules.triggers);
    bool notify = false;
    for (size_t i = 0; i < rule.Notifications().Count() && !notify; ++i)
        notify = Known(rule.Notifications().At(i).pluginPath, modules.notifications);
    if (!trigger || !notify)
        return false;
    // The actions to keep are copied out first, because the rule's list is emptied before they are
    // added back in their old order.
    std::vector<obrules::ActionItem> known;
    for (size_t i = 0; i < rule.Actions().Count(); ++i)
        if (Known(rule.Actions().At(i).pluginPath, modules.actions))
            known.push_back(rule.Actions().At(i));
    rule.Actions().Clear();
    for (const obrules::ActionItem& action : known)
        rule.AddAction(action);
    return !known.empty();
}
