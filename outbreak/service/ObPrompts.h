// What the operator's dialogs show and what an answer does, apart from the widgets: the worker asks
// through an ObOperatorDesk, the GUI thread fills the dialogs from these models.
#pragma once
#include <string>
#include <vector>
#include "outbreak/service/ObRuleRuntime.h"

// The confirmation of a firing rule: the offered actions (those not yet confirmed) as list rows.
class ObConfirmPrompt {
  public:
    ObConfirmPrompt(std::u16string ruleName, const std::vector<std::u16string>& actionNames,
                    std::vector<size_t> offered);

    const std::u16string& RuleName() const { return m_ruleName; }
    const std::vector<std::u16string>& Rows() const { return m_rows; }
    // An empty list ends the dialog at once (999): nothing is left to confirm.
    bool NothingLeft() const { return m_rows.empty(); }

    // OK over the selected rows: false (the dialog stays, a warning is shown) when none is
    // selected; otherwise the chosen action indexes.  Rows out of range are ignored.
    bool Accept(const std::vector<size_t>& selectedRows, std::vector<size_t>* chosen) const;

  private:
    std::u16string m_ruleName;
    std::vector<size_t> m_offered;
    std::vector<std::u16string> m_rows;
};

// The rule events that the status dialog resets and sets.
enum class ObRuleEvent { Do, AutoEscalate, Undo, UndoByOperator };
struct ObEventChange {
    std::vector<ObRuleEvent> reset, set;
    bool operator==(const ObEventChange& o) const { return reset == o.reset && set == o.set; }
};

// The status dialog's choices and which of them a rule's state allows.
enum class ObStatusChoice { Nothing, TakeBack, EscalateNow };
struct ObStatusView {
    bool nothingEnabled = false, takeBackEnabled = false, escalateEnabled = false, applyEnabled = false;
};
ObStatusView StatusViewOf(bool fired, bool automatic);
// Apply, judged against the rule's state at that moment: a rule that ended (or left automatic mode)
// while the dialog was open is neither fired again nor escalated.
ObEventChange StatusApply(ObStatusChoice choice, bool fired, bool automatic);

// Where the worker of a rule asks the operator.  Without a display every prompt is answered Cancel.
class ObOperatorDesk {
  public:
    virtual ~ObOperatorDesk() = default;
    virtual ObConfirm Confirm(const ObConfirmPrompt& prompt, std::vector<size_t>* chosen) = 0;
    virtual void ShowActions(const std::u16string& ruleName,
                             const std::vector<std::u16string>& actionNames) = 0;
    // The service stops: open prompts end as Cancel and no new one shows, so no worker waits on them.
    virtual void CloseAll() {}
};

class ObNoDisplayDesk : public ObOperatorDesk {
  public:
    ObConfirm Confirm(const ObConfirmPrompt&, std::vector<size_t>*) override { return ObConfirm::Cancel; }
    void ShowActions(const std::u16string&, const std::vector<std::u16string>&) override {}
};
