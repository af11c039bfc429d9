// One usable rule of a product as the service runs it: its modules bound, its five events named by
// its stamp, its worker thread reacting to them, its state restored from and saved to its files.
#pragma once
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "outbreak/ObRuleItems.h"
#include "outbreak/rules/ObRuleItem.h"
#include "outbreak/service/ObNotifyItem.h"
#include "outbreak/service/ObOfficeHours.h"
#include "outbreak/service/ObPrompts.h"
#include "outbreak/service/ObProductRules.h"
#include "outbreak/service/ObRuleRuntime.h"

// What a rule needs of the service.
struct ObRuleHost {
    ObLogFn log;
    // Message `id`'s text with the inserts.
    std::function<std::u16string(int id, const std::vector<std::u16string>& inserts)> text;
    // The notify name that marks the built-in office-hours notification (string 999).
    std::u16string builtInName;
    ObTiming timing;
    DWORD bootId = 0;
    // The operator's dialogs; null without a display, where every prompt is answered Cancel.
    std::shared_ptr<ObOperatorDesk> desk;
};

class ObRule : private ObRulePorts {
  public:
    ObRule(const obrules::RuleItem& item, const std::u16string& directory, WORD language,
           const ObRuleHost& host);
    // Stops the worker, ends the triggers (their streams saved) and writes the snapshot.
    ~ObRule() override;
    ObRule(const ObRule&) = delete;
    ObRule& operator=(const ObRule&) = delete;

    bool Usable() const { return m_usable; }
    const std::u16string& DisplayName() const { return m_settings.displayName; }
    const std::u16string& FingerPrint() const { return m_fingerPrint; }

    // Asks every ready trigger and sets DO when the condition holds, UNDO otherwise.
    bool Poll();
    // The record to every ready trigger.
    void NewData(void* record, DWORD size);
    // The periodic save: every trigger's stream, then the snapshot.
    void Save();

    // The id of the rule's entry in the icon's menu, given when the menu is rebuilt; 0 before.
    int MenuId() const { return m_menuId; }
    void SetMenuId(int id) { m_menuId = id; }
    // Whether the status dialog can ask the rule: its first trigger runs with an instance.
    bool CanShowStatus() const;
    // The first trigger's report of its data, asked without the rule's lock so that a worker waiting
    // for the operator does not hold the dialog up; false when it cannot be asked or faulted (978).
    bool ShowStatus(std::u16string* text, bool* fired);
    // Whether the rule reacts by itself: by its mode, or because it fired outside office hours.
    bool Automatic() const { return m_settings.reactionMode || m_outOfOffice; }
    // The status dialog's answer reaches the worker only through the rule's events.
    void ChangeEvents(const ObEventChange& change);

    // The five events' names for a stamp: DO, DOAUTOESC, UNDO, UNDOMAN, ABORT.
    static std::vector<std::u16string> EventNames(const std::u16string& fingerPrint);

  private:
    enum Event { kAbort, kDo, kAutoEscalate, kUndo, kUndoByOperator, kEventCount };

    bool Bind(const obrules::RuleItem& item, WORD language);
    void StartTriggers(const obrules::RuleItem& item);
    void WorkerLoop();
    std::string StateFile(const std::u16string& suffix) const;
    void WriteSnapshot();
    // After a reaction or its undo: the triggers' streams and the snapshot when the state moved, so
    // that a killed service comes back with the outbreak it had.
    void SaveIfChanged();
    ObCallGuard Guard(const std::u16string& name, std::function<int(const std::string& what)> messageOf);

    // ObRulePorts
    DWORD Now() override;
    void Log(int id, bool error, const std::vector<std::u16string>& inserts) override;
    bool OutsideOfficeHours() override;
    ObCallResult PreDo(size_t action) override;
    ObCallResult Do(size_t action, size_t streamNumber) override;
    void SaveActionStream(size_t) override {}
    bool HasUndo(size_t action) override;
    ObCallResult Undo(size_t action, DWORD doResult) override;
    void DropActionStream(size_t action) override;
    void UnlockTriggerResult() override {}
    ObCallResult ResetTrigger() override;
    void FreeTriggerResult() override;
    void Notify(int titleId, const std::u16string& text, DWORD code) override;
    std::u16string Text(int id, const std::vector<std::u16string>& inserts) override;
    std::u16string ComputerName() override;
    std::u16string LocalTimeText() override;
    ObConfirm Confirm(const std::vector<size_t>& offered, std::vector<size_t>* chosen) override;
    void ShowActionsInformation() override;

    ObRuleHost m_host;
    std::u16string m_directory, m_fingerPrint;
    ObRuleSettings m_settings;
    std::vector<std::u16string> m_actionData;
    std::vector<std::unique_ptr<ObTriggerItem>> m_triggers;
    std::vector<std::unique_ptr<ObActionItem>> m_actions;
    std::vector<std::unique_ptr<ObNotifyItem>> m_notifications; // null: the built-in entry
    std::vector<std::u16string> m_notifyNames, m_notifyData;
    bool m_hasOfficeHours = false;
    ObOfficeHours m_officeHours;
    std::unique_ptr<ObRuleRuntime> m_runtime;
    std::recursive_mutex m_lock;
    HANDLE m_events[kEventCount] = {};
    std::thread m_worker;
    bool m_usable = true;
    std::atomic<int> m_menuId{0};
    // The state's outOfOffice, readable without the lock.
    std::atomic<bool> m_outOfOffice{false};
    std::array<uint8_t, kObRuleSnapshotSize> m_lastSaved{};
};
