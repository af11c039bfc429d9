// The server-document items the anti-spam plug-in carries, in three tables, and its action profiles.
#pragma once
#include <vector>

enum class ZbItem { Text, TextList, Number, Time };

struct ZbField {
    const char* name;
    ZbItem type;
};

const std::vector<ZbField>& ZbAntiSpamTable();
const std::vector<ZbField>& ZbRuleSetTable();
const std::vector<ZbField>& ZbUpdateTable();

// What an action-profile document asks of the anti-spam tasks.
enum class ZbAction { ReloadAntiSpam, ReloadRules, ReloadUpdate, DoUpdate };

struct ZbProfile {
    const char* debugName;
    double requester;
    double requests;
    bool withUnid;
};
ZbProfile ZbActionProfile(ZbAction action);
