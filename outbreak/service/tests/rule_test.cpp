// A rule bound to real modules: its poll sets its events, its worker performs the action once,
// its teardown saves the snapshot that the next build restores (no second Do), and the cleared
// condition takes the action back exactly once.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include "outbreak/service/ObRule.h"
#include "outbreak/service/tests/test_rules.h"
#include "testsupport/wait.h"
#include "testsupport/wide_text.h"
#include "testsupport/win_instance.h"

namespace {

using obtest::kModule;
using obtest::LogRecorder;

obrules::RuleItem MakeRule(const std::u16string& data) {
    return obtest::RuleA(u"T_Check", data, u"5eed01");
}

ObRuleHost Host(LogRecorder& log) {
    ObRuleHost host;
    host.log = log.Fn();
    host.builtInName = u"Office hours";
    host.bootId = 42;
    return host;
}

TEST(ObRuleTest, FiresOnceIsRestoredAsFiredAfterTeardownAndIsUndoneOnce) {
    testsupport::WinInstance root;
    std::string directory = root.Path("product");
    std::filesystem::create_directories(directory);
    LogRecorder log;
    {
        ObRule rule(MakeRule(u"1"), testsupport::Wide(directory), 0x0409, Host(log));
        ASSERT_TRUE(rule.Usable());
        EXPECT_TRUE(rule.Poll());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count(987) == 1; }));
        EXPECT_EQ(log.Ids(), (std::vector<int>{984, 1011, 987}));
    }
    ASSERT_TRUE(std::filesystem::exists(directory + "/5eed01_EventSvcMem.dat"));
    EXPECT_TRUE(std::filesystem::exists(directory + "/5eed01_Trig(0)ShMem.dat"));
    {
        // Built anew with the condition still true: the snapshot says fired, so no second Do.
        ObRule rule(MakeRule(u"1"), testsupport::Wide(directory), 0x0409, Host(log));
        EXPECT_TRUE(rule.Poll());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count(985) == 1; }));
    }
    {
        // The condition has cleared: the action is taken back once, and a later clear poll does nothing.
        ObRule rule(MakeRule(u"0"), testsupport::Wide(directory), 0x0409, Host(log));
        EXPECT_FALSE(rule.Poll());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log.Count(1007) == 1; }));
        EXPECT_FALSE(rule.Poll());
        EXPECT_FALSE(rule.Poll());
    }
    ObRule again(MakeRule(u"0"), testsupport::Wide(directory), 0x0409, Host(log));
    EXPECT_FALSE(again.Poll());
    EXPECT_EQ(log.Ids(), (std::vector<int>{984, 1011, 987, 985, 989, 991, 1007}));
    EXPECT_EQ(log.Count(1011), 1);
}

TEST(ObRuleTest, RulesThatCannotRunSayWhy) {
    testsupport::WinInstance root;
    std::string directory = root.Path("product");
    std::filesystem::create_directories(directory);
    struct Case {
        const char* what;
        std::function<void(obrules::RuleItem&)> edit;
        std::vector<int> ids;
        std::u16string insert;
    } cases[] = {
        {"two triggers", [](obrules::RuleItem& r) { r.AddTrigger(r.Triggers().At(0)); }, {}, u""},
        {"no trigger", [](obrules::RuleItem& r) { r.Triggers().Clear(); }, {}, u""},
        {"nothing to do", [](obrules::RuleItem& r) { r.Actions().Clear(); }, {966}, u""},
        {"trigger not bound",
         [](obrules::RuleItem& r) { r.Triggers().At(0).checkFunction = u"T_Nope"; },
         {967},
         u"IdAtt"},
        {"action not bound",
         [](obrules::RuleItem& r) { r.Actions().At(0).pluginPath = u"/no/such.so"; },
         {968},
         u"BlockAll"},
    };
    for (const Case& c : cases) {
        LogRecorder log;
        obrules::RuleItem item = MakeRule(u"1");
        c.edit(item);
        ObRule rule(item, testsupport::Wide(directory), 0x0409, Host(log));
        EXPECT_FALSE(rule.Usable()) << c.what;
        EXPECT_EQ(log.Ids(), c.ids) << c.what;
        if (!c.ids.empty()) {
            EXPECT_EQ(log.firstInserts[0], c.insert) << c.what;
        }
    }
}

} // namespace
