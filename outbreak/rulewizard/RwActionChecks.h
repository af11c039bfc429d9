// The action page's and the action picker's rules: which catalogue actions fit a trigger, when
// delays apply, and the checks before an action joins the rule.
#pragma once
#include <optional>
#include <string>
#include <vector>
#include "outbreak/rulewizard/ObCatalog.h"

namespace rulewiz {

constexpr int kMaxDelayHours = 83, kMaxDelayMinutes = 59;

// Every catalogue action that the trigger accepts, in catalogue order; none for a hidden trigger.
std::vector<const obrules::ActionItem*> FittingActions(const ObCatalog& catalog,
                                                       const obrules::TriggerItem& trigger);

// Delays apply when the operator is asked or a notification keeps office hours.
bool DelaysApply(const obrules::RuleItem& rule, const RwTokens& tokens);

// "name (plug-in)", as the action list shows an action.
std::u16string ActionDisplayText(const obrules::ActionItem& action);

// The picker's OK: the chosen action with the delay, or nothing after the message that keeps the
// dialog open.
std::optional<obrules::ActionItem> PickAction(RwTexts& texts, const obrules::ActionItem* selected,
                                              bool delaysApply, int hours, int minutes);

// Whether the action may join the list: not shown there already, and its warning answered Yes.
bool MayAddAction(RwTexts& texts, const std::vector<std::u16string>& shown,
                  const obrules::ActionItem& action);

} // namespace rulewiz
