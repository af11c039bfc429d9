// The main dialog's rules in list order: the priority trades of its commands, fresh stamps that no
// other rule of the list has, and the save that checks the rules before it writes any.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "outbreak/rules/ObRuleItem.h"
#include "outbreak/rulewizard/RwTexts.h"

namespace rulewiz {

// Our own messages: a text that would break its record, a rule file that could not be written.
constexpr unsigned kTextBreaksRecord = 330, kRulesNotWritten = 331;

class RwRuleList {
  public:
    using StampSource = std::function<std::u16string()>;
    explicit RwRuleList(StampSource stamps = &obrules::RuleItem::NewFingerPrint)
        : m_stamps(std::move(stamps)) {}

    size_t Count() const { return m_rules.size(); }
    obrules::RuleItem& At(size_t index) { return *m_rules.at(index); }
    const obrules::RuleItem& At(size_t index) const { return *m_rules.at(index); }
    std::vector<std::u16string> Names() const;

    // The rules of the directory's rule file, sorted; false when the key names are missing.
    bool Load(const std::u16string& directory, HMODULE module);
    // Ascending priority, unsigned; equal priorities keep their places.
    void Sort();

    // Each returns the rule's index afterwards.
    // A new rule after the last enabled one.
    size_t AddNew(const obrules::RuleItem& rule);
    // A copy of rule `index` named `name` with priority = the count before it, at the end, unsorted.
    size_t AddCopy(size_t index, const std::u16string& name);
    // The edited contents replace rule `index` under a new stamp; the old stamp's state files in
    // `directory` are deleted.
    size_t Replace(size_t index, const obrules::RuleItem& edited, const std::u16string& directory);
    void Remove(size_t index);
    // False (nothing moves) for the first rule, or the last one.
    bool MoveUp(size_t& index);
    bool MoveDown(size_t& index);
    size_t Enable(size_t index);
    size_t Disable(size_t index);

    // Checks every rule, then writes them as Event0.. and the count: 1, or 0 after a message with
    // nothing written.
    int Save(const std::u16string& directory, HMODULE module, RwTexts& texts) const;

  private:
    std::unique_ptr<obrules::RuleItem> Fresh(const obrules::RuleItem& contents) const;
    void Trade(size_t a, size_t b);
    size_t SortAndFind(const obrules::RuleItem* rule);
    // Trades with each directly preceding disabled rule.
    size_t BehindEnabled(size_t index);

    StampSource m_stamps;
    std::vector<std::unique_ptr<obrules::RuleItem>> m_rules;
};

} // namespace rulewiz
