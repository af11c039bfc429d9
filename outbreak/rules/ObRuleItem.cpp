/*
 * Holds a rule's fields and its three item lists and moves them to and from one numbered section
 * of a profile file. Read takes the single values first and then passes each list record through
 * Parse and the matching Add method; Write mirrors this with Format. Add, Assign and Read all
 * store items through the virtual copy methods, so those decide the stored type. The stamp is made
 * at construction and replaced by Read, but not by Assign.
 */
#include "outbreak/rules/ObRuleItem.h"
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>
#include "outbreak/rules/ObRecordText.h"
#include "winrt/profile.h"

namespace obrules {
namespace {

// With the prefix "Event" and n = 1 this gives "Event1".
std::u16string SectionName(int n, const RuleKeys& keys) {
    return keys[kEventPrefix] + Decimal(n);
}

// The whole value: the buffer grows until the value fits.
std::u16string ReadText(const std::u16string& section, const std::u16string& key, const std::u16string& file,
                        size_t limit = SIZE_MAX) {
    // The default limit is SIZE_MAX, where limit + 1 would wrap to 0, so only small limits size
    // the buffer exactly.
    std::u16string buffer(limit < 4095 ? limit + 1 : 4096, u'\0');
    for (;;) {
        DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer.data(),
                                           static_cast<DWORD>(buffer.size()), file.c_str());
        // A truncated read returns the buffer size minus one, so a smaller n proves the value
        // fitted. A buffer already larger than limit holds all that is wanted and ends the loop
        // too. A list of 10000 characters is read with room for 4096, 8192 and then 16384.
        if (n + 1 < buffer.size() || buffer.size() > limit)
            return buffer.substr(0, std::min<size_t>(n, limit));
        buffer.resize(buffer.size() * 2);
    }
}

int ReadNumber(const std::u16string& section, const std::u16string& key, int def,
               const std::u16string& file) {
    return static_cast<int>(GetPrivateProfileIntW(section.c_str(), key.c_str(), def, file.c_str()));
}

template <typename Item>
void ReadList(const std::u16string& section, const std::u16string& countKey, const std::u16string& listKey,
              const std::u16string& file, int (RuleItem::*add)(const Item&), RuleItem& rule) {
    // The count only switches the list on or off: zero hides a list left from an earlier write,
    // and for other values the records found decide how many are added.
    if (ReadNumber(section, countKey, 0, file) == 0)
        return;
    std::u16string list = ReadText(section, listKey, file);
    // The profile reader drops the value's leading blank, which marked the first record's first
    // text as empty; without it the record's fields would shift by one.
    if (!list.empty() && list[0] == u',')
        list.insert(0, u" ");
    for (const std::u16string& record : SplitPieces(list, u'|', kMaxListItems)) {
        // A fresh item for each record, so fields missing from a short record cannot carry over
        // from the one before.
        Item item;
        item.Parse(record);
        (rule.*add)(item);
    }
}

template <typename Item>
bool WriteList(const std::u16string& section, const std::u16string& countKey, const std::u16string& listKey,
               const std::u16string& file, const ItemList<Item>& list) {
    bool ok = WritePrivateProfileStringW(section.c_str(), countKey.c_str(),
                                         Decimal(static_cast<long>(list.Count())).c_str(), file.c_str());
    // An empty list leaves its old list key in the file; the zero count written above makes
    // ReadList skip it.
    if (list.Count() == 0)
        return ok;
    std::u16string value;
    for (size_t i = 0; i < list.Count(); ++i)
        value += list.At(i).Format();
    return WritePrivateProfileStringW(section.c_str(), listKey.c_str(), value.c_str(), file.c_str()) && ok;
}

} // namespace

RuleItem::RuleItem() : fingerPrint(NewFingerPrint()) {}

// Delegating to the default constructor makes the new stamp, which Assign leaves alone. Virtual
// calls made from here reach RuleItem's own copy methods, even when a derived rule is being built.
RuleItem::RuleItem(const RuleItem& other) : RuleItem() {
    Assign(other);
}

std::u16string RuleItem::NewFingerPrint() {
    // Both factors are cut to 32 bits and the product wraps; a time of 1000 and a clock of 50 give
    // 50000, written c350.
    uint32_t stamp = static_cast<uint32_t>(std::time(nullptr)) * static_cast<uint32_t>(std::clock());
    char text[16];
    std::snprintf(text, sizeof text, "%x", stamp);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::unique_ptr<TriggerItem> RuleItem::CopyTrigger(const TriggerItem& item) const {
    return std::make_unique<TriggerItem>(item);
}
std::unique_ptr<ActionItem> RuleItem::CopyAction(const ActionItem& item) const {
    return std::make_unique<ActionItem>(item);
}
std::unique_ptr<NotifyItem> RuleItem::CopyNotify(const NotifyItem& item) const {
    return std::make_unique<NotifyItem>(item);
}

// The list gets its stored copy from this callback, and the virtual CopyTrigger lets a derived
// rule substitute its own type.
int RuleItem::AddTrigger(const TriggerItem& item) {
    return m_triggers.Add(item, [this](const TriggerItem& i) { return CopyTrigger(i); });
}
int RuleItem::AddAction(const ActionItem& item) {
    return m_actions.Add(item, [this](const ActionItem& i) { return CopyAction(i); });
}
int RuleItem::AddNotify(const NotifyItem& item) {
    return m_notifications.Add(item, [this](const NotifyItem& i) { return CopyNotify(i); });
}

void RuleItem::Assign(const RuleItem& other) {
    // Clearing the lists below would destroy the source's items if both were the same rule.
    if (&other == this)
        return;
    displayName = other.displayName;
    enabled = other.enabled;
    priority = other.priority;
    reactionMode = other.reactionMode;
    generateReport = other.generateReport;
    m_triggers.Clear();
    m_actions.Clear();
    m_notifications.Clear();
    for (size_t i = 0; i < other.m_triggers.Count(); ++i)
        AddTrigger(other.m_triggers.At(i));
    for (size_t i = 0; i < other.m_actions.Count(); ++i)
        AddAction(other.m_actions.At(i));
    for (size_t i = 0; i < other.m_notifications.Count(); ++i)
        AddNotify(other.m_notifications.At(i));
}

int RuleItem::CompareReactions(const RuleItem& other) const {
    // Equal counts are checked first because the loops index both lists with the same i.
    if (m_triggers.Count() != other.m_triggers.Count() || m_actions.Count() != other.m_actions.Count())
        return 1;
    for (size_t i = 0; i < m_triggers.Count(); ++i)
        if (!(m_triggers.At(i) == other.m_triggers.At(i)))
            return 1;
    for (size_t i = 0; i < m_actions.Count(); ++i)
        if (!(m_actions.At(i) == other.m_actions.At(i)))
            return 1;
    return 0;
}

void RuleItem::Read(int n, const std::u16string& file, const RuleKeys& keys) {
    std::u16string section = SectionName(n, keys);
    displayName = ReadText(section, keys[kDisplayName], file, kNameCapacity);
    fingerPrint = ReadText(section, keys[kFingerPrint], file, kNameCapacity);
    // Going through int loses nothing: 4000000000 becomes -294967296 and converts back to
    // 4000000000.
    priority = static_cast<unsigned>(ReadNumber(section, keys[kPriority], 0, file));
    reactionMode = ReadNumber(section, keys[kReactionMode], 0, file);
    generateReport = ReadNumber(section, keys[kGenerateReport], 1, file);
    enabled = ReadNumber(section, keys[kEnabled], 1, file);
    ReadList<TriggerItem>(section, keys[kTriggers], keys[kTriggerList], file, &RuleItem::AddTrigger, *this);
    ReadList<ActionItem>(section, keys[kActions], keys[kActionList], file, &RuleItem::AddAction, *this);
    ReadList<NotifyItem>(section, keys[kNotify], keys[kNotifyList], file, &RuleItem::AddNotify, *this);
}

bool RuleItem::Write(int n, const std::u16string& file, const RuleKeys& keys) const {
    std::u16string section = SectionName(n, keys);
    auto put = [&](RuleKey key, const std::u16string& value) {
        return WritePrivateProfileStringW(section.c_str(), keys[key].c_str(), value.c_str(), file.c_str()) !=
               0;
    };
    bool ok = put(kDisplayName, displayName);
    // put stands before ok in these lines, so && never skips a write after an earlier one failed.
    ok = put(kFingerPrint, fingerPrint) && ok;
    ok = put(kPriority, Decimal(static_cast<long>(priority))) && ok;
    ok = put(kReactionMode, Decimal(reactionMode)) && ok;
    ok = put(kGenerateReport, Decimal(generateReport)) && ok;
    // Every non-zero value is written as 1, so enabled = 5 reads back as 1.
    ok = put(kEnabled, enabled != 0 ? u"1" : u"0") && ok;
    ok = WriteList(section, keys[kTriggers], keys[kTriggerList], file, m_triggers) && ok;
    ok = WriteList(section, keys[kActions], keys[kActionList], file, m_actions) && ok;
    return WriteList(section, keys[kNotify], keys[kNotifyList], file, m_notifications) && ok;
}

} // namespace obrules
