/*
 * Keeps the wizard's rules in a vector that owns them, ordered by ascending priority, and carries
 * out the list commands on it. Reordering works by trading: two neighbours swap both their
 * priority numbers and their places, so a following sort confirms the new order instead of undoing
 * it. Commands that trade finish in SortAndFind, which gives back the moved rule's new index.
 * Rules that are added, copied or edited pass through Fresh for a stamp of their own. Save
 * validates the whole list before the first write, then stores the rules under their list
 * positions.
 */
#include "outbreak/rulewizard/RwRuleList.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include "outbreak/rules/ObRecordText.h"
#include "outbreak/rules/ObRuleFile.h"
#include "winrt/fileapi.h"
#include "winrt/winuser.h"

namespace rulewiz {
namespace {

// Keeps the low 32 bits and writes them in lower case without leading zeros: 255 gives "ff", and
// counting on from ffffffff gives "0".
std::u16string Hex(unsigned long value) {
    char text[16];
    std::snprintf(text, sizeof text, "%lx", value & 0xffffffffUL);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string WithSeparator(const std::u16string& directory) {
    // Both kinds of slash count as an ending, so "rules/" stays as it is and "rules" gets a
    // backslash. An empty directory becomes a lone backslash.
    bool ends = !directory.empty() && (directory.back() == u'\\' || directory.back() == u'/');
    return ends ? directory : directory + u"\\";
}

void DeleteStateFiles(const std::u16string& directory, const std::u16string& stamp) {
    // Without a stamp the pattern would shrink to "_*.dat", which is tied to no particular rule.
    if (stamp.empty())
        return;
    std::u16string dir = WithSeparator(directory);
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((dir + stamp + u"_*.dat").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // The names are collected first and deleted after the search is closed, so the directory does
    // not change while it is being enumerated.
    do
        names.emplace_back(data.cFileName);
    while (FindNextFileW(search, &data));
    FindClose(search);
    for (const std::u16string& name : names)
        DeleteFileW((dir + name).c_str());
}

// The first text of the rule's records that a "," or "|" would split.
const std::u16string* TextBreakingRecord(const obrules::RuleItem& rule) {
    static const std::u16string kSeparators = u",|";
    // Triggers are looked at before actions and notifications, so with several bad texts the
    // message names the trigger's.
    for (size_t i = 0; i < rule.Triggers().Count(); ++i)
        if (const std::u16string* t = rule.Triggers().At(i).TextHolding(kSeparators))
            return t;
    for (size_t i = 0; i < rule.Actions().Count(); ++i)
        if (const std::u16string* t = rule.Actions().At(i).TextHolding(kSeparators))
            return t;
    for (size_t i = 0; i < rule.Notifications().Count(); ++i)
        if (const std::u16string* t = rule.Notifications().At(i).TextHolding(kSeparators))
            return t;
    return nullptr;
}

} // namespace

std::vector<std::u16string> RwRuleList::Names() const {
    std::vector<std::u16string> names;
    for (const auto& rule : m_rules)
        names.push_back(rule->displayName);
    return names;
}

bool RwRuleList::Load(const std::u16string& directory, HMODULE module) {
    // The old list is gone even when loading fails. A false return leaves the rules read so far in
    // place, unsorted.
    m_rules.clear();
    int count = obrules::LoadRuleCount(directory, module);
    for (int n = 0; n < count; ++n) {
        auto rule = std::make_unique<obrules::RuleItem>();
        if (!obrules::LoadRule(*rule, n, directory, module))
            return false;
        m_rules.push_back(std::move(rule));
    }
    Sort();
    return true;
}

void RwRuleList::Sort() {
    // Stability matters for rules of equal priority: trading them changes no number, so their
    // places alone carry the new order.
    std::stable_sort(m_rules.begin(), m_rules.end(),
                     [](const auto& a, const auto& b) { return a->priority < b->priority; });
}

std::unique_ptr<obrules::RuleItem> RwRuleList::Fresh(const obrules::RuleItem& contents) const {
    auto rule = std::make_unique<obrules::RuleItem>(contents);
    // Two rules made within one clock tick would get one stamp and share their events and state
    // files; the stamp counts on until no rule of the list has it.
    std::u16string stamp = m_stamps();
    // The stamp is read as a hexadecimal number so that it can be counted on: if "4a0f" is taken,
    // "4a10" is tried next. The list is finite, so a free value turns up.
    unsigned long value = std::strtoul(std::string(stamp.begin(), stamp.end()).c_str(), nullptr, 16);
    auto taken = [this](const std::u16string& s) {
        return std::any_of(m_rules.begin(), m_rules.end(),
                           [&](const auto& r) { return r->fingerPrint == s; });
    };
    while (taken(stamp))
        stamp = Hex(++value);
    rule->fingerPrint = stamp;
    return rule;
}

void RwRuleList::Trade(size_t a, size_t b) {
    // The priority stays with the place, not with the rule. From A(1), B(2) the first swap makes
    // A(2), B(1) and the second puts B in front: B(1), A(2). Swapping the places alone would be
    // reverted by the next Sort.
    std::swap(m_rules[a]->priority, m_rules[b]->priority);
    std::swap(m_rules[a], m_rules[b]);
}

size_t RwRuleList::SortAndFind(const obrules::RuleItem* rule) {
    Sort();
    // The rule is found by address, because sorting may change its index. Moving the unique_ptrs
    // leaves the rule objects where they are, so the pointer stays valid.
    auto it = std::find_if(m_rules.begin(), m_rules.end(), [&](const auto& r) { return r.get() == rule; });
    return static_cast<size_t>(it - m_rules.begin());
}

size_t RwRuleList::BehindEnabled(size_t index) {
    // Stops at the first enabled rule above. With enabled A and disabled B and C ahead of it, a
    // rule at index 3 trades with C, then with B, and ends at index 1.
    while (index > 0 && m_rules[index - 1]->enabled == 0) {
        Trade(index, index - 1);
        --index;
    }
    return SortAndFind(m_rules[index].get());
}

size_t RwRuleList::AddNew(const obrules::RuleItem& rule) {
    auto fresh = Fresh(rule);
    fresh->displayName = rule.displayName;
    // The number is provisional: each trade in BehindEnabled exchanges it for that of the disabled
    // rule passed.
    fresh->priority = static_cast<unsigned>(m_rules.size() + 1);
    m_rules.push_back(std::move(fresh));
    return BehindEnabled(m_rules.size() - 1);
}

size_t RwRuleList::AddCopy(size_t index, const std::u16string& name) {
    // The contents are copied before the vector grows, so the reference from At is no longer
    // needed when push_back reallocates.
    auto copy = Fresh(At(index));
    copy->displayName = name;
    copy->priority = static_cast<unsigned>(m_rules.size());
    m_rules.push_back(std::move(copy));
    return m_rules.size() - 1;
}

size_t RwRuleList::Replace(size_t index, const obrules::RuleItem& edited, const std::u16string& directory) {
    DeleteStateFiles(directory, At(index).fingerPrint);
    // The old rule is still in the list while Fresh looks for a stamp, so the new stamp also
    // differs from the replaced one. The priority comes from the edited contents, and the list is
    // not sorted here.
    m_rules.at(index) = Fresh(edited);
    return index;
}

void RwRuleList::Remove(size_t index) {
    // erase checks nothing, so the index must be below Count(). The remaining rules keep their
    // priorities, which may leave a gap.
    m_rules.erase(m_rules.begin() + static_cast<long>(index));
}

bool RwRuleList::MoveUp(size_t& index) {
    if (index == 0 || index >= m_rules.size())
        return false;
    Trade(index, index - 1);
    // After the trade the moved rule sits at index - 1; it is looked up from there because the
    // caller's index has to follow it.
    index = SortAndFind(m_rules[index - 1].get());
    return true;
}

bool RwRuleList::MoveDown(size_t& index) {
    if (index + 1 >= m_rules.size())
        return false;
    Trade(index, index + 1);
    index = SortAndFind(m_rules[index + 1].get());
    return true;
}

size_t RwRuleList::Enable(size_t index) {
    At(index).enabled = 1;
    return BehindEnabled(index);
}

size_t RwRuleList::Disable(size_t index) {
    At(index).enabled = 0;
    // Trades the rule down to the very end, behind enabled and disabled ones alike; the rules
    // passed each move up one place and keep their order among themselves.
    for (; index + 1 < m_rules.size(); ++index)
        Trade(index, index + 1);
    return SortAndFind(m_rules[index].get());
}

int RwRuleList::Save(const std::u16string& directory, HMODULE module, RwTexts& texts) const {
    for (const auto& rule : m_rules)
        if (const std::u16string* text = TextBreakingRecord(*rule)) {
            texts.Message(kTextBreaksRecord, {rule->displayName, *text}, MB_OK | MB_ICONERROR);
            return 0;
        }
    // Compares in both directions, so the outcome does not rest on CompareReactions being
    // symmetric. The first pair that compares as 0 ends the save.
    for (size_t i = 0; i < m_rules.size(); ++i)
        for (size_t j = 0; j < m_rules.size(); ++j)
            if (j != i && m_rules[i]->CompareReactions(*m_rules[j]) == 0) {
                texts.Message(304, {m_rules[i]->displayName, m_rules[j]->displayName}, MB_OK | MB_ICONERROR);
                return 0;
            }
    bool ok = true;
    // The list index becomes the rule's number in the file. The first failure ends the loop, and
    // the count is written last, after all rules were saved; rules saved before a failure are not
    // taken back.
    for (size_t i = 0; i < m_rules.size() && ok; ++i)
        ok = obrules::SaveRule(*m_rules[i], static_cast<int>(i), directory, module);
    ok = ok && obrules::SaveRuleCount(directory, static_cast<int>(m_rules.size()), module);
    if (!ok) {
        texts.Message(kRulesNotWritten, {WithSeparator(directory)}, MB_OK | MB_ICONERROR);
        return 0;
    }
    return 1;
}

} // namespace rulewiz
