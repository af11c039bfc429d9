// AlvPlugin.so loaded by the console agent: the agent's properties store shows the recipients, and a
// policy set in the agent replaces them.
#include "consoleagent/console_agent.h"
#include "recipients.h"
#include "testsupport/temp_dir.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Takes the plug-in through the console agent from end to end. One E-Mail recipient is written to
// the registry, the plug-in is registered and loaded, and the agent's store is searched for that
// address. Then a policy for one Pager is set and enforced, and the result is read with the
// alerting service's own functions.
constexpr char kId[] = "ALVEND000000";

TEST(AlvPluginAgent, TheAgentShowsAndReplacesTheRecipients) {
    testsupport::WinInstance win;
    testsupport::TempDir root("alvagent");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\Recipients", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string old = R"(Type:"E-Mail" Recipient:"old@example.com" Priority Level:"1" )";
    RegSetValueExA(key, "Recipient0", 0, REG_SZ, reinterpret_cast<const BYTE*>(old.c_str()),
                   static_cast<DWORD>(old.size() + 1));
    RegCloseKey(key);
    ASSERT_TRUE(consoleagent::Agent::Register(kId, std::string(TALVEX_BIN_DIR) + "/AlvPlugin.dll"));

    consoleagent::Agent agent(root.Path());
    std::string error;
    ASSERT_TRUE(agent.Load(kId, &error)) << error;
    ASSERT_EQ(agent.GetProperties(kId).result, 1);
    std::string shown;
    for (const consoleagent::Value& value : agent.Properties(kId))
        if (value.section == "E-Mail1" && value.name == "Recipient")
            shown = value.text;
    EXPECT_EQ(shown, "old@example.com");

    // Three keys are enough: the first makes the section exist, and the last, Priority Level, has
    // to have a value or the recipient would be dropped.
    agent.SetPolicy(kId, {"Pager1", "Pager Type", 0, "Numeric", 0});
    agent.SetPolicy(kId, {"Pager1", "Phone", 0, "5550000", 0});
    agent.SetPolicy(kId, {"Pager1", "Priority Level", 0, "1", 0});
    ASSERT_EQ(agent.EnforcePolicy(kId).result, 1);
    const std::vector<std::string> now = alvsrvc::ConfiguredRecipients();
    // A single recipient means that the E-Mail entry is gone, since the policy has no section for
    // it.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(alvsrvc::RecipientItem(now[0], "Type"), "Pager");
    // The policy calls this key Phone, but the text stores it as Recipient.
    EXPECT_EQ(alvsrvc::RecipientItem(now[0], "Recipient"), "5550000");
}

} // namespace
