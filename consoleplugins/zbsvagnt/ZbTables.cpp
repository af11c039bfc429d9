// Anti-spam item tables and action profiles.
#include "consoleplugins/zbsvagnt/ZbTables.h"

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// type beside each name has to match how the item is stored, since the setters in zbitems rewrite
// an item whose type differs.
const std::vector<ZbField>& ZbAntiSpamTable() {
    static const std::vector<ZbField> table = {{"AS_Enabled", ZbItem::Text},
                                               {"AS_MarkToleranceLevel", ZbItem::Text},
                                               {"AS_DiscardToleranceLevel", ZbItem::Text},
                                               {"AS_EmailPassedThrough", ZbItem::TextList},
                                               {"AS_MarkOptions", ZbItem::TextList},
                                               {"AS_SubjectPrefix", ZbItem::Text},
                                               {"AS_DiscardOptions", ZbItem::TextList},
                                               {"AS_CustomMarkLevel", ZbItem::Number},
                                               {"AS_CustomDiscardLevel", ZbItem::Number},
                                               {"AS_BlackList", ZbItem::TextList},
                                               {"AS_WhiteList", ZbItem::TextList}};
    return table;
}

const std::vector<ZbField>& ZbRuleSetTable() {
    static const std::vector<ZbField> table = {{"SI_RuleSetVersion", ZbItem::Text},
                                               {"SI_EngineVersion", ZbItem::Text},
                                               {"SI_RuleSetLastUpdated", ZbItem::Time},
                                               {"SI_LastReset", ZbItem::Time}};
    return table;
}

// The prefix and two of the names matter elsewhere: NumberText prints a number without decimals
// when its name starts with "US_", and IsPassword matches the two password items by their exact
// names. A renamed or added password item needs the same change there, or it is not recognised as
// one.
const std::vector<ZbField>& ZbUpdateTable() {
    static const std::vector<ZbField> table = {
        {"US_TransferMethod", ZbItem::Text}, {"US_NetworkPath", ZbItem::Text},
        {"US_TempPath", ZbItem::Text},       {"US_FTPPath", ZbItem::Text},
        {"US_AnonymousFTP", ZbItem::Text},   {"US_FTPUserName", ZbItem::Text},
        {"US_FTPPassword", ZbItem::Text},    {"US_ProxyServer", ZbItem::Text},
        {"US_ProxyHost", ZbItem::Text},      {"US_ProxyPort", ZbItem::Number},
        {"US_ProxyUserName", ZbItem::Text},  {"US_ProxyPassword", ZbItem::Text}};
    return table;
}

// The values are in the order debugName, requester, requests, withUnid. Both update actions share
// requester 2 and differ only in requests, 1 to reload and 2 to update. ReloadRules is the one
// action that names no document.
ZbProfile ZbActionProfile(ZbAction action) {
    switch (action) {
    case ZbAction::ReloadAntiSpam:
        return {"AP_RELOAD_AS", 1, 1, true};
    case ZbAction::ReloadRules:
        return {"AP_RELOAD_RU", 3, 5, false};
    case ZbAction::ReloadUpdate:
        return {"AP_RELOAD_US", 2, 1, true};
    case ZbAction::DoUpdate:
        return {"AP_DO_UPDATE", 2, 2, true};
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new action lacks a case.
    return {"", 0, 0, false};
}
