/*
 * Holds the logic behind the operator's dialogs without any widgets: which rows a confirmation
 * shows, which actions a selection means, and which rule events a status choice resets and sets.
 */
#include "outbreak/service/ObPrompts.h"
#include <algorithm>

ObConfirmPrompt::ObConfirmPrompt(std::u16string ruleName, const std::vector<std::u16string>& actionNames,
                                 std::vector<size_t> offered)
    : m_ruleName(std::move(ruleName)) {
    // Both vectors grow together, so a row leads back to its action index: with actions 0 and 2
    // offered, row 1 is action 2, and selecting rows 1, 1, 0 makes Accept return {0, 2}.
    for (size_t index : offered)
        if (index < actionNames.size()) {
            m_offered.push_back(index);
            m_rows.push_back(actionNames[index]);
        }
}

bool ObConfirmPrompt::Accept(const std::vector<size_t>& selectedRows, std::vector<size_t>* chosen) const {
    std::vector<size_t> picked;
    for (size_t row : selectedRows)
        if (row < m_offered.size() && std::find(picked.begin(), picked.end(), m_offered[row]) == picked.end())
            picked.push_back(m_offered[row]);
    if (picked.empty())
        return false;
    std::sort(picked.begin(), picked.end());
    if (chosen)
        *chosen = std::move(picked);
    return true;
}

ObStatusView StatusViewOf(bool fired, bool automatic) {
    ObStatusView view;
    view.nothingEnabled = view.takeBackEnabled = view.applyEnabled = fired;
    view.escalateEnabled = fired && automatic;
    return view;
}

// A choice that the state does not allow, or Nothing, falls through to the empty change, which
// leaves the events alone.
ObEventChange StatusApply(ObStatusChoice choice, bool fired, bool automatic) {
    ObStatusView allowed = StatusViewOf(fired, automatic);
    switch (choice) {
    case ObStatusChoice::EscalateNow:
        if (allowed.escalateEnabled)
            return {{ObRuleEvent::Undo, ObRuleEvent::Do}, {ObRuleEvent::AutoEscalate}};
        break;
    case ObStatusChoice::TakeBack:
        if (allowed.takeBackEnabled)
            return {{ObRuleEvent::Do, ObRuleEvent::AutoEscalate}, {ObRuleEvent::UndoByOperator}};
        break;
    case ObStatusChoice::Nothing:
        break;
    }
    return {};
}
