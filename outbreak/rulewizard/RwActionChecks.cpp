/*
 * Decides which catalogue actions a trigger can have and vets one before it joins a rule.
 * FittingActions yields pointers into the catalogue, PickAction turns a selected one into a copy
 * with its delay, and MayAddAction compares that copy with the texts already listed. The refusals
 * and questions go through RwTexts, so the functions hold no state of their own.
 */
#include "outbreak/rulewizard/RwActionChecks.h"
#include <algorithm>
#include "outbreak/rules/ObRecordText.h"
#include "winrt/winuser.h"

namespace rulewiz {

// The pointers refer to the catalogue's own items, so they are usable only while the catalogue
// keeps its entries.
std::vector<const obrules::ActionItem*> FittingActions(const ObCatalog& catalog,
                                                       const obrules::TriggerItem& trigger) {
    std::vector<const obrules::ActionItem*> fitting;
    if (trigger.type == 0)
        return fitting;
    for (size_t k = 0; k < catalog.EntryCount(); ++k) {
        const auto& actions = catalog.Entry(k).Actions();
        for (size_t i = 0; i < actions.Count(); ++i)
            if (trigger.Accepts(actions.At(i).type))
                fitting.push_back(&actions.At(i));
    }
    return fitting;
}

bool DelaysApply(const obrules::RuleItem& rule, const RwTokens& tokens) {
    if (rule.reactionMode != 0)
        return true;
    // An empty opening token would be found at position 0 of any text, so it is ruled out before
    // the search counts.
    const std::u16string& open = tokens.Pair(kOfficeHoursPair).open;
    for (size_t i = 0; i < rule.Notifications().Count(); ++i)
        if (!open.empty() && rule.Notifications().At(i).notifyData.find(open) != std::u16string::npos)
            return true;
    return false;
}

std::u16string ActionDisplayText(const obrules::ActionItem& action) {
    return action.actionName + u" (" + action.pluginName + u")";
}

std::optional<obrules::ActionItem> PickAction(RwTexts& texts, const obrules::ActionItem* selected,
                                              bool delaysApply, int hours, int minutes) {
    if (delaysApply) {
        // Hours are tested first, so 90 hours 70 minutes reports the limit 83, while 5 hours 70
        // minutes reports 59.
        if (hours > kMaxDelayHours || minutes > kMaxDelayMinutes) {
            int limit = hours > kMaxDelayHours ? kMaxDelayHours : kMaxDelayMinutes;
            texts.Message(308, {obrules::Decimal(limit)}, MB_OK | MB_ICONWARNING);
            return std::nullopt;
        }
        // A zero delay is refused only when delays apply; otherwise both numbers skip these checks
        // and are still stored below.
        if (hours == 0 && minutes == 0) {
            texts.Message(151, {}, MB_OK | MB_ICONWARNING);
            return std::nullopt;
        }
    }
    if (selected == nullptr) {
        texts.Message(150, {}, MB_OK | MB_ICONINFORMATION);
        return std::nullopt;
    }
    // The question appears only for severity 1, and any answer but Yes counts as a refusal.
    if (selected->severity == 1 &&
        texts.Message(158, {selected->actionName}, MB_YESNO | MB_ICONWARNING) != IDYES)
        return std::nullopt;
    obrules::ActionItem chosen = *selected;
    chosen.delayHours = hours;
    chosen.delayMinutes = minutes;
    return chosen;
}

bool MayAddAction(RwTexts& texts, const std::vector<std::u16string>& shown,
                  const obrules::ActionItem& action) {
    // The text holds name and plug-in but no delay: the same action with another delay is a
    // duplicate, while an equal name from another plug-in is not.
    if (std::find(shown.begin(), shown.end(), ActionDisplayText(action)) != shown.end()) {
        texts.Message(157, {}, MB_OK | MB_ICONINFORMATION);
        return false;
    }
    return action.warn == 0 || texts.ShowText(action.warnPrompt, MB_YESNO | MB_ICONINFORMATION) == IDYES;
}

} // namespace rulewiz
