/*
 * Drives a rule's outbreak as a state machine over m_state, reaching the outside through m_ports.
 * OnDo settles the office-hours question while the rule is unfired, then either takes the actions
 * in order, at most one per call, or hands over to OperatorFiring, which performs the chosen ones.
 * Both ways go through Perform, whose doneTick and doResult are read later by EscalationDue and
 * OnUndo. No timer runs here, so a delay is noticed only when OnDo is called again.
 */
#include "outbreak/service/ObRuleRuntime.h"

namespace {

constexpr DWORD kKeepResult = 0x80000001u; // a Do result that Undo must not be handed
constexpr DWORD kPromptCode = 2101, kNoFurtherActionCode = 2100;

} // namespace

ObRuleRuntime::ObRuleRuntime(ObRuleSettings settings, ObRulePorts& ports, ObTiming timing)
    : m_settings(std::move(settings)), m_ports(ports), m_timing(timing) {
    m_state.actions.resize(m_settings.actionNames.size());
    // An action without a configured delay gets 0 hours and 0 minutes, which keeps EscalationDue's
    // index in range.
    m_settings.delays.resize(m_settings.actionNames.size());
}

bool ObRuleRuntime::ConditionHolds(const std::vector<DWORD>& answers) {
    if (answers.empty())
        return false;
    for (DWORD answer : answers)
        if (answer != 1)
            return false;
    return true;
}

void ObRuleRuntime::Info(int id, const std::vector<std::u16string>& inserts) {
    if (m_settings.generateReport)
        m_ports.Log(id, false, inserts);
}

void ObRuleRuntime::Error(int id, const std::vector<std::u16string>& inserts) {
    m_ports.Log(id, true, inserts);
}

void ObRuleRuntime::SendNoFurtherActionMessage() {
    std::u16string text = m_ports.Text(1004, {Name(), m_ports.ComputerName(), m_ports.LocalTimeText()});
    m_ports.Notify(1003, text, kNoFurtherActionCode);
    Info(988, {Name()});
}

bool ObRuleRuntime::NoFurtherAction(bool first) {
    size_t n = m_state.actions.size();
    // With three actions, index 1 still has a successor (2 < 3), while index 2 has none (3 < 3
    // fails), so the message goes out and allDone stops OnDo from sending it again.
    if (first ? n > 0 : m_state.actionIndex + 1 < n) {
        m_state.allDone = 0;
        return false;
    }
    SendNoFurtherActionMessage();
    m_state.allDone = 1;
    return true;
}

bool ObRuleRuntime::EscalationDue(size_t action) {
    // A doneTick of 0 means the action was not performed, so there is no start to measure from.
    if (action >= m_state.actions.size() || m_state.actions[action].doneTick == 0)
        return false;
    auto [hours, minutes] = m_settings.delays[action];
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps once.
    DWORD elapsed = m_ports.Now() - m_state.actions[action].doneTick;
    // A delay of 1 hour 30 minutes must be exceeded by more than 90 times m_timing.minute;
    // reaching it exactly is not enough.
    return elapsed > static_cast<DWORD>(hours * 60 + minutes) * m_timing.minute;
}

void ObRuleRuntime::Perform(size_t action) {
    ObCallResult preDo = m_ports.PreDo(action);
    if (preDo.faulted) {
        Error(974, {ActionName(action)});
        // Leaving before doneTick is set means that time alone will not escalate past this action;
        // a forced DO still can.
        return;
    }
    if (preDo.value == 0) {
        Error(1001, {ActionName(action)});
        return;
    }
    Info(1011, {ActionName(action), Name()});
    // Each action's state file carries its own number, so that chosen actions that keep state do
    // not share one file.
    ObCallResult done = m_ports.Do(action, action);
    if (done.faulted)
        Error(975, {ActionName(action)});
    else
        Info(987, {ActionName(action), Name()});
    m_ports.SaveActionStream(action);
    m_state.actions[action].doResult = done.faulted ? 0 : done.value;
    DWORD now = m_ports.Now();
    // A clock reading of 0 is stored as 1, because 0 marks an action not done.
    m_state.actions[action].doneTick = now != 0 ? now : 1;
    m_ports.UnlockTriggerResult();
}

void ObRuleRuntime::OnDo(bool forced) {
    // Asked only before firing, so the choice between automatic and operator handling holds for
    // the whole outbreak.
    if (m_state.fired == 0) {
        m_state.outOfOffice = m_ports.OutsideOfficeHours() ? 1 : 0;
        if (m_state.outOfOffice != 0)
            Info(1000, {Name()});
    }
    if (!Automatic()) {
        // A forced DO only pushes the automatic escalation on; under operator handling it does
        // nothing.
        if (!forced)
            OperatorFiring();
        return;
    }
    bool wasFired = m_state.fired != 0;
    m_state.previousFired = m_state.fired;
    m_state.fired = 1;
    if (!wasFired) {
        m_state.actionIndex = 0;
        m_state.allDone = 0;
        Info(984, {Name()});
        if (!NoFurtherAction(true))
            Perform(0);
        return;
    }
    Info(985, {Name()});
    // NoFurtherAction comes last because it notifies and sets allDone, which must happen only when
    // a step is really due.
    if (m_state.allDone == 0 && (forced || EscalationDue(m_state.actionIndex)) && !NoFurtherAction(false)) {
        Info(986, {Name()});
        ++m_state.actionIndex;
        Perform(m_state.actionIndex);
    }
}

void ObRuleRuntime::OperatorFiring() {
    bool wasFired = m_state.fired != 0;
    m_state.previousFired = m_state.fired;
    m_state.fired = 1;
    Info(wasFired ? 1010 : 1009, {Name()});
    DWORD now = m_ports.Now();
    // Repeated DOs within the gap update the fired state but open no dialog.
    if (m_lastPromptTick != 0 && now - m_lastPromptTick < m_timing.promptGap)
        return;
    m_lastPromptTick = now != 0 ? now : 1;
    Info(982, {Name()});
    m_ports.Notify(1023, m_ports.Text(1022, {m_ports.ComputerName(), Name()}), kPromptCode);
    std::vector<size_t> offered, chosen;
    for (size_t i = 0; i < m_state.actions.size(); ++i)
        if (m_state.actions[i].confirmMark == 0)
            offered.push_back(i);
    ObConfirm answer = offered.empty() ? ObConfirm::NothingLeft : m_ports.Confirm(offered, &chosen);
    if (answer == ObConfirm::Ok) {
        for (size_t i : offered)
            m_state.actions[i].confirmMark = 0;
        for (size_t i : chosen)
            if (i < m_state.actions.size())
                m_state.actions[i].confirmMark = m_lastPromptTick;
        for (size_t i = 0; i < m_state.actions.size(); ++i)
            if (m_state.actions[i].confirmMark == m_lastPromptTick)
                Perform(i);
    } else if (answer == ObConfirm::NothingLeft) {
        Info(983, {Name()});
        m_ports.ShowActionsInformation();
        SendNoFurtherActionMessage();
    }
    // The gap runs from the dialog's end.
    now = m_ports.Now();
    m_lastPromptTick = now != 0 ? now : 1;
}

void ObRuleRuntime::OnUndo(bool byOperator) {
    if (m_state.fired == 0)
        return;
    m_state.previousFired = 1;
    m_state.fired = 0;
    // Forgetting the last prompt lets the next outbreak ask the operator at once.
    m_lastPromptTick = 0;
    auto undo = [&](size_t i) {
        ObCallResult result = m_ports.Undo(i, m_state.actions[i].doResult);
        if (result.faulted)
            Error(977, {ActionName(i)});
        else if (m_settings.generateReport)
            Error(1007, {ActionName(i)});
    };
    if (!Automatic()) {
        Info(990, {Name()});
        // Later actions are undone first; the test precedes the decrement, so the unsigned index
        // ends cleanly at 0.
        for (size_t i = m_state.actions.size(); i-- > 0;) {
            ObActionState& a = m_state.actions[i];
            if (a.confirmMark == 0)
                continue;
            Info(991, {ActionName(i)});
            if (!m_ports.HasUndo(i)) {
                Info(1006, {ActionName(i)});
            } else {
                undo(i);
                a.doResult = 0;
            }
            m_ports.DropActionStream(i);
            a.confirmMark = 0;
        }
    } else {
        Info(989, {Name()});
        // Only the steps reached are undone: index 1 of three actions gives last = 2, so action 1
        // and then action 0. Without actions last is 0 and the loop is skipped.
        size_t last = std::min<size_t>(m_state.actionIndex + 1, m_state.actions.size());
        for (size_t i = last; i-- > 0;) {
            ObActionState& a = m_state.actions[i];
            Info(991, {ActionName(i)});
            if (!m_ports.HasUndo(i)) {
                Info(1006, {ActionName(i)});
            } else if (a.doneTick == 0) {
                Error(1002, {ActionName(i)});
            } else {
                // The kept result skips the Undo call, yet the result, stream and tick are still
                // cleared.
                if (a.doResult != kKeepResult)
                    undo(i);
                a.doResult = 0;
                m_ports.DropActionStream(i);
                a.doneTick = 0;
            }
        }
    }
    m_state.actionIndex = 0;
    m_state.allDone = 0;
    // The trigger is reset only when the operator ended the outbreak, and before its result is
    // freed.
    if (byOperator && m_ports.ResetTrigger().faulted)
        Error(977, {m_settings.triggerName});
    m_ports.FreeTriggerResult();
}
