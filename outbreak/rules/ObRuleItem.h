// One outbreak rule: its name, stamp, switches and the owned lists of its trigger, action and
// notification items; read from and written to its section of the rule file.
#pragma once
#include <memory>
#include <string>
#include "outbreak/rules/ObItemList.h"
#include "outbreak/rules/ObItems.h"
#include "outbreak/rules/ObRuleKeys.h"

namespace obrules {

class RuleItem {
  public:
    // An empty rule with a fresh stamp, enabled and reporting.
    RuleItem();
    virtual ~RuleItem() = default;
    // A copy gets its own fresh stamp.
    RuleItem(const RuleItem& other);
    RuleItem& operator=(const RuleItem&) = delete;

    // Every item the lists store is made here, so that a derived rule decides what is stored.
    virtual std::unique_ptr<TriggerItem> CopyTrigger(const TriggerItem& item) const;
    virtual std::unique_ptr<ActionItem> CopyAction(const ActionItem& item) const;
    virtual std::unique_ptr<NotifyItem> CopyNotify(const NotifyItem& item) const;

    // Everything but the stamp; the lists are refilled with copies of the other rule's items.
    void Assign(const RuleItem& other);
    // 0 when the triggers and the actions are equal pair by pair, in order; 1 otherwise.
    int CompareReactions(const RuleItem& other) const;

    // Stores a copy at the end: the new count, or -1 when the list is full.
    int AddTrigger(const TriggerItem& item);
    int AddAction(const ActionItem& item);
    int AddNotify(const NotifyItem& item);
    ItemList<TriggerItem>& Triggers() { return m_triggers; }
    ItemList<ActionItem>& Actions() { return m_actions; }
    ItemList<NotifyItem>& Notifications() { return m_notifications; }
    const ItemList<TriggerItem>& Triggers() const { return m_triggers; }
    const ItemList<ActionItem>& Actions() const { return m_actions; }
    const ItemList<NotifyItem>& Notifications() const { return m_notifications; }

    // Section n of the rule file; missing keys take their defaults and an unreadable file gives an
    // empty rule.  List values are read whole, however long they are.
    void Read(int n, const std::u16string& file, const RuleKeys& keys);
    // False when a value could not be written.
    bool Write(int n, const std::u16string& file, const RuleKeys& keys) const;

    // A new stamp: the calendar time times the processor-time clock, 32 bits, in lower-case hex.
    static std::u16string NewFingerPrint();

    std::u16string displayName, fingerPrint;
    int enabled = 1;
    unsigned priority = 0;
    int reactionMode = 0;
    int generateReport = 1;

  private:
    ItemList<TriggerItem> m_triggers;
    ItemList<ActionItem> m_actions;
    ItemList<NotifyItem> m_notifications;
};

} // namespace obrules
