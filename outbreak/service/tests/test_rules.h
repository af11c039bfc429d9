// The service tests' rule "A" over the contract's test module, and a recorder of logged messages.
#pragma once
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include "KVGShMem.h"
#include "outbreak/ObDetectionRecord.h"
#include "outbreak/rules/ObRuleItem.h"
#include "outbreak/service/ObProductRules.h"

namespace obtest {

inline const std::u16string kModule = TALVEX_TEST_BIN_DIR_U u"/obmodules/obtestmodule.so";

struct LogRecorder {
    std::mutex lock;
    std::vector<int> ids;
    std::vector<std::u16string> firstInserts;

    ObLogFn Fn() {
        return [this](int id, bool, const std::vector<std::u16string>& inserts) {
            std::lock_guard<std::mutex> hold(lock);
            ids.push_back(id);
            firstInserts.push_back(inserts.empty() ? u"" : inserts[0]);
        };
    }
    long Count(int id) {
        std::lock_guard<std::mutex> hold(lock);
        return std::count(ids.begin(), ids.end(), id);
    }
    // The first insert of the first message `id`; empty when none came.
    std::u16string FirstInsert(int id) {
        std::lock_guard<std::mutex> hold(lock);
        auto it = std::find(ids.begin(), ids.end(), id);
        return it == ids.end() ? u"" : firstInserts[it - ids.begin()];
    }
    std::vector<int> Ids() {
        std::lock_guard<std::mutex> hold(lock);
        return ids;
    }
    // The ids but the periodic save's, for a failure's message.
    std::string Text() {
        std::string text;
        for (int id : Ids())
            if (id != 980 && id != 1012)
                text += std::to_string(id) + " ";
        return text;
    }
};

// Rule "A": the test trigger (its check function and text choose its answers), one automatic
// action "BlockAll" with Undo and a five-hour escalation delay.
inline obrules::RuleItem RuleA(const std::u16string& check, const std::u16string& data,
                               const std::u16string& stamp) {
    obrules::RuleItem rule;
    rule.displayName = u"A";
    rule.fingerPrint = stamp;
    rule.reactionMode = 1;
    obrules::TriggerItem t;
    t.pluginName = u"Test triggers";
    t.pluginPath = kModule;
    t.triggerName = u"IdAtt";
    t.preInitFunction = u"T_PreInit";
    t.initFunction = u"T_Init";
    t.newDataFunction = u"T_NewData";
    t.checkFunction = check;
    t.displayDataFunction = u"T_Show";
    t.uninitFunction = u"T_Uninit";
    t.resetDataFunction = u"T_Reset";
    t.triggerData = data;
    rule.AddTrigger(t);
    obrules::ActionItem a;
    a.pluginName = u"Test reactions";
    a.pluginPath = kModule;
    a.actionName = u"BlockAll";
    a.dataVerifyFunction = u"A_Verify";
    a.actionFunction = u"A_Do";
    a.preDoFunction = u"A_PreDo";
    a.undoFunction = u"A_Undo";
    a.delayHours = 5;
    rule.AddAction(a);
    return rule;
}

// One detection record of an object of that name on the transport, as a scanner submits it.
inline void Submit(const std::u16string& name) {
    std::string record = ObMakeDetectionRecord(name, 100, u"", false, false);
    KVGHANDLE block = KVGMemAlloc(0, record.size());
    ASSERT_NE(block, 0u);
    std::memcpy(KVGMemLock(block), record.data(), record.size());
    KVGMemUnlock(block);
    ASSERT_EQ(PP_SubmitNewData(block), 0);
}

} // namespace obtest
