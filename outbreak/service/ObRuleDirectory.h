// The running rules as the notification icon's menu and status dialogs reach them: attached while
// the service serves its products, numbered for the menu after the load and after each reload.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "outbreak/service/ObProductManager.h"

class ObRuleDirectory {
  public:
    // Told the rules' names, in menu order, on the thread that loaded them.
    using Listener = std::function<void(const std::vector<std::u16string>& names)>;

    // Set before the service starts.
    void SetListener(Listener listener) { m_listener = std::move(listener); }
    // The manager's rules are numbered and told; after Detach the manager is never reached again.
    void Attach(ObProductManager* manager);
    void Detach();
    // The manager reloaded its rules.
    void RulesChanged();
    // fn(rule) for the rule of the menu id; false when none has it, no product runs, or a reload
    // holds the rules.
    bool TryWithRule(int menuId, const std::function<void(ObRule&)>& fn);

  private:
    void Tell(const std::vector<std::u16string>& names);

    std::mutex m_lock;
    ObProductManager* m_manager = nullptr;
    Listener m_listener;
};
