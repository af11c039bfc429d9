// The trigger, action and notification items of a rule as the rule file holds them: every text cut
// to its place, parsed from one record and formatted back into it.
#pragma once
#include <string>

namespace obrules {

constexpr size_t kNameCapacity = 255;
constexpr size_t kPathCapacity = 259;
constexpr size_t kLongTextCapacity = 511;

class TriggerItem {
  public:
    TriggerItem() = default;
    virtual ~TriggerItem() = default;
    TriggerItem(const TriggerItem&) = default;
    TriggerItem& operator=(const TriggerItem&) = default;

    // Fills the item from one record without its "|"; each text is cut to its place.
    void Parse(const std::u16string& record);
    // The record with its "|".
    std::u16string Format() const;
    // Equal when every text is equal or empty on one side and the types are equal.
    bool operator==(const TriggerItem& other) const;
    // The first text of the record that holds one of `characters`; null when none does.
    const std::u16string* TextHolding(const std::u16string& characters) const;
    // Whether an action of this type may follow the trigger: type 1 goes with every trigger.
    bool Accepts(int actionType) const { return actionType == 1 || actionType == type; }

    std::u16string pluginName, pluginPath, triggerName, wizardText, dataVerifyFunction, preInitFunction,
        initFunction, checkFunction, uninitFunction, newDataFunction, displayDataFunction, resetDataFunction,
        triggerData;
    int type = 0;
};

class ActionItem {
  public:
    ActionItem() = default;
    virtual ~ActionItem() = default;
    ActionItem(const ActionItem&) = default;
    ActionItem& operator=(const ActionItem&) = default;

    void Parse(const std::u16string& record);
    std::u16string Format() const;
    // Texts as for triggers; the numbers compared are warn, severity, the delay and the type.
    bool operator==(const ActionItem& other) const;
    // The first text of the record that holds one of `characters`; null when none does.
    const std::u16string* TextHolding(const std::u16string& characters) const;

    std::u16string pluginName, pluginPath, actionName, dataVerifyFunction, actionFunction, preDoFunction,
        undoFunction, actionData, description, warnPrompt;
    int warn = 0, severity = 0, delayMinutes = 0, delayHours = 0, type = 0;
};

class NotifyItem {
  public:
    NotifyItem() = default;
    virtual ~NotifyItem() = default;
    NotifyItem(const NotifyItem&) = default;
    NotifyItem& operator=(const NotifyItem&) = default;

    void Parse(const std::u16string& record);
    std::u16string Format() const;
    // The first text of the record that holds one of `characters`; null when none does.
    const std::u16string* TextHolding(const std::u16string& characters) const;

    std::u16string pluginName, pluginPath, notifyName, wizardText, dataVerifyFunction, notifyFunction,
        notifyData;
};

} // namespace obrules
