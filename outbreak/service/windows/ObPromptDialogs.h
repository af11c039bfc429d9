// The operator's dialogs of a firing rule, from the service's language library: the confirmation of
// its actions and the list of them when nothing is left to confirm.  GUI thread only.
#pragma once
#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include "outbreak/service/ObPrompts.h"
#include "winrt/libloader.h"

// Dialog 953 filled from the prompt; OK refuses an empty selection with a warning and stays.
std::unique_ptr<QDialog> MakeConfirmDialog(HMODULE language, const ObConfirmPrompt& prompt,
                                           std::vector<size_t>* chosen);
// Dialog 954: the rule's name and every action.
std::unique_ptr<QDialog> MakeActionsDialog(HMODULE language, const std::u16string& ruleName,
                                           const std::vector<std::u16string>& actionNames);

// Runs the confirmation modally: Ok with the chosen actions, Cancel, or NothingLeft (999) at once.
ObConfirm RunConfirmDialog(HMODULE language, const ObConfirmPrompt& prompt, std::vector<size_t>* chosen);

// The desk of a service with a display: a worker's prompt is posted to the GUI thread and waited for.
class ObGuiDesk : public ObOperatorDesk {
  public:
    explicit ObGuiDesk(HMODULE language) : m_language(language) {}
    ObConfirm Confirm(const ObConfirmPrompt& prompt, std::vector<size_t>* chosen) override;
    void ShowActions(const std::u16string& ruleName, const std::vector<std::u16string>& actionNames) override;
    void CloseAll() override;

  private:
    HMODULE m_language;
    std::atomic<bool> m_closed{false};
};
