/*
 * Passes menu requests to the attached manager under m_lock and tells the listener the names after
 * the lock is released.
 */
#include "outbreak/service/ObRuleDirectory.h"

void ObRuleDirectory::Attach(ObProductManager* manager) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_manager = manager;
    }
    RulesChanged();
}

void ObRuleDirectory::Detach() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_manager = nullptr;
    }
    // An empty list tells the listener that no rules remain.
    Tell({});
}

void ObRuleDirectory::RulesChanged() {
    std::vector<std::u16string> names;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_manager == nullptr)
            return;
        names = m_manager->NumberRules();
    }
    Tell(names);
}

bool ObRuleDirectory::TryWithRule(int menuId, const std::function<void(ObRule&)>& fn) {
    // The lock is held while fn runs, so fn must not call back into this directory.
    std::lock_guard<std::mutex> hold(m_lock);
    return m_manager != nullptr && m_manager->TryWithRule(menuId, fn);
}

void ObRuleDirectory::Tell(const std::vector<std::u16string>& names) {
    if (m_listener)
        m_listener(names);
}
