// What a rule does when its condition holds or clears: fire, perform its actions by itself with
// timed escalation or after the operator chose them, notify, and take everything back.  The rule's
// modules, dialogs, clock and log are reached through ObRulePorts, so that the service binds real
// modules and the tests script them.
#pragma once
#include <optional>
#include <string>
#include <vector>
#include "outbreak/service/ObRuleSnapshot.h"
#include "outbreak/service/ObTiming.h"

// A module call's result; a fault counts as a failed call.
struct ObCallResult {
    bool faulted = false;
    DWORD value = 0;
};

enum class ObConfirm { Ok, Cancel, NothingLeft };

class ObRulePorts {
  public:
    virtual ~ObRulePorts() = default;
    virtual DWORD Now() = 0;
    // Message `id` of the language library with its inserted texts, at the error or the information level.
    virtual void Log(int id, bool error, const std::vector<std::u16string>& inserts) = 0;
    virtual bool OutsideOfficeHours() = 0;
    virtual ObCallResult PreDo(size_t action) = 0;
    // Do, after the action's state stream (numbered `streamNumber`) was opened when the module keeps state.
    virtual ObCallResult Do(size_t action, size_t streamNumber) = 0;
    virtual void SaveActionStream(size_t action) = 0;
    virtual bool HasUndo(size_t action) = 0;
    virtual ObCallResult Undo(size_t action, DWORD doResult) = 0;
    // Closes the action's stream and deletes its file.
    virtual void DropActionStream(size_t action) = 0;
    virtual void UnlockTriggerResult() = 0;
    virtual ObCallResult ResetTrigger() = 0;
    virtual void FreeTriggerResult() = 0;
    // The notifications that are not built in, each with the title, text and event code.
    virtual void Notify(int titleId, const std::u16string& text, DWORD code) = 0;
    // Message `id`'s text formatted with the inserts.
    virtual std::u16string Text(int id, const std::vector<std::u16string>& inserts) = 0;
    virtual std::u16string ComputerName() = 0;
    virtual std::u16string LocalTimeText() = 0;
    // The confirmation dialog over the actions offered (their indexes); the chosen ones on Ok.
    virtual ObConfirm Confirm(const std::vector<size_t>& offered, std::vector<size_t>* chosen) = 0;
    virtual void ShowActionsInformation() = 0;
};

struct ObRuleSettings {
    std::u16string displayName;
    bool reactionMode = false;
    bool generateReport = true;
    std::vector<std::u16string> actionNames;
    std::vector<std::pair<int, int>> delays; // hours, minutes per action
    std::u16string triggerName;
};

class ObRuleRuntime {
  public:
    ObRuleRuntime(ObRuleSettings settings, ObRulePorts& ports, ObTiming timing);

    // The condition: at least one ready trigger, and every ready trigger answered exactly 1.
    static bool ConditionHolds(const std::vector<DWORD>& answers);

    void OnDo(bool forced);
    void OnUndo(bool byOperator);

    ObRuleState& State() { return m_state; }
    DWORD LastPromptTick() const { return m_lastPromptTick; }

  private:
    bool Automatic() const { return m_settings.reactionMode || m_state.outOfOffice != 0; }
    void Info(int id, const std::vector<std::u16string>& inserts = {});
    void Error(int id, const std::vector<std::u16string>& inserts = {});
    const std::u16string& Name() const { return m_settings.displayName; }
    const std::u16string& ActionName(size_t i) const { return m_settings.actionNames[i]; }
    bool NoFurtherAction(bool first);
    void SendNoFurtherActionMessage();
    bool EscalationDue(size_t action);
    void Perform(size_t action);
    void OperatorFiring();

    ObRuleSettings m_settings;
    ObRulePorts& m_ports;
    ObTiming m_timing;
    ObRuleState m_state;
    DWORD m_lastPromptTick = 0;
};
