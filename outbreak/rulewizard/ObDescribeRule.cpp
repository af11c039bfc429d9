// A rule in words: its trigger sentences, how it reacts, whom it tells and what it does.
#include "outbreak/rulewizard/ObCatalog.h"
#include "outbreak/rules/ObRecordText.h"

namespace rulewiz {
namespace {

// The separator goes only between parts, so {"a", "b"} with ", " gives "a, b" and an empty list
// gives an empty string.
std::u16string Join(const std::vector<std::u16string>& parts, const std::u16string& separator) {
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i > 0 ? separator : u"") + parts[i];
    return out;
}

} // namespace

// Builds one string in a fixed order (triggers, reaction, notifications, actions) and strips it
// once at the end. `summary` picks different message texts for every part and adds the plug-in
// name and path after each trigger, notification and action.
std::u16string ObCatalog::DescribeRule(const obrules::RuleItem& rule, bool summary) const {
    const RwTexts& t = m_texts;
    std::u16string text;
    for (size_t i = 0; i < rule.Triggers().Count(); ++i) {
        const obrules::TriggerItem& trigger = rule.Triggers().At(i);
        std::u16string merged = MergeTokens(trigger.wizardText, trigger.triggerData);
        if (summary)
            text += t.Format(182, {merged}) + t.Format(210, {trigger.pluginName}) +
                    t.Format(211, {trigger.pluginPath});
        else
            text += t.Format(213, {merged});
    }
    // Only mode 1 has its own wording; every other value gets the text of mode 0.
    if (summary)
        text += t.Text(184) + t.Text(rule.reactionMode == 1 ? 189 : 188) + t.Text(185);
    else
        text += t.Text(rule.reactionMode == 1 ? 117 : 116);

    std::vector<std::u16string> notes;
    for (size_t i = 0; i < rule.Notifications().Count(); ++i) {
        const obrules::NotifyItem& n = rule.Notifications().At(i);
        std::u16string merged = MergeTokens(n.wizardText, n.notifyData);
        notes.push_back(summary ? t.Format(186, {merged}) + t.Format(210, {n.pluginName}) +
                                      t.Format(211, {n.pluginPath})
                                : merged);
    }
    // Without `summary` the notifications are joined with text 121, the same joiner that the
    // reaction page's sentence uses.
    text += Join(notes, summary ? u"\r\n" : t.Text(121));
    text += t.Text(135);

    std::vector<std::u16string> actions;
    for (size_t i = 0; i < rule.Actions().Count(); ++i) {
        const obrules::ActionItem& a = rule.Actions().At(i);
        // The index is passed as it is, so the first action of a summary is number 0.
        actions.push_back(
            summary ? t.Format(194, {obrules::Decimal(static_cast<long>(i)), a.actionName,
                                     obrules::Decimal(a.delayHours), obrules::Decimal(a.delayMinutes)}) +
                          t.Format(210, {a.pluginName}) + t.Format(211, {a.pluginPath})
                    : a.actionName);
    }
    text += Join(actions, summary ? u"\r\n" : u", ");
    // Stripping comes last because the merged trigger and notification texts still carry their
    // tokens up to here.
    return StripTokens(text, true);
}

} // namespace rulewiz
