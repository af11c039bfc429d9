// The console's outbreak page makes the policy that this plug-in reads: every rule of the shipped
// library comes back from its chunks whole and parses into the rule it names; a rule the plug-in
// could not take whole is refused before anything is sent.
#include "consoleagent/outbreak_rules.h"
#include "consoleplugins/outbreakstv/ObPolicyRules.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// The chunks of one section in their order, and the section's key count.
struct Section {
    int keyCount = -1;
    std::map<int, std::string> chunks;
};

std::map<std::string, Section> Sections(const std::vector<consoleagent::Value>& policy) {
    std::map<std::string, Section> sections;
    for (const consoleagent::Value& v : policy) {
        if (v.name == "KeyCount")
            sections[v.section].keyCount = v.number;
        else if (v.name.rfind("IniEventKey", 0) == 0)
            sections[v.section].chunks[std::stoi(v.name.substr(11))] = v.text;
    }
    return sections;
}

TEST(ConsoleOutbreakPolicy, LibraryRulesComeBackWholeFromTheirChunks) {
    std::vector<consoleagent::LibraryRule> library;
    std::string error;
    ASSERT_TRUE(consoleagent::ReadRuleLibrary(TALVEX_SOURCE_DIR "/data/console/outbreak-rules.json", &library,
                                              &error))
        << error;
    ASSERT_EQ(library.size(), 3u);
    std::vector<std::string> texts;
    for (const auto& rule : library)
        texts.push_back(rule.text);
    texts.push_back(texts[0] + "|" + std::string(900, 'x')); // several chunks, one of them short
    std::vector<consoleagent::Value> policy;
    ASSERT_TRUE(consoleagent::OutbreakPolicy(texts, &policy, &error)) << error;
    ASSERT_FALSE(policy.empty());
    EXPECT_EQ(policy[0].section, "IniEventSection");
    EXPECT_EQ(policy[0].name, "EventCount");
    EXPECT_EQ(policy[0].type, 1);
    EXPECT_EQ(policy[0].number, 4);

    std::map<std::string, Section> sections = Sections(policy);
    for (size_t i = 0; i < texts.size(); ++i) {
        const Section& section = sections["IniEventSection" + std::to_string(i)];
        ASSERT_EQ(section.keyCount, static_cast<int>(section.chunks.size())) << i;
        std::vector<std::string> chunks;
        for (const auto& [index, chunk] : section.chunks) {
            EXPECT_EQ(index, static_cast<int>(chunks.size())) << "chunks numbered from 0 without gaps";
            EXPECT_EQ(chunk.front(), '"');
            EXPECT_EQ(chunk.back(), '"');
            chunks.push_back(chunk);
        }
        EXPECT_EQ(ObJoinChunks(chunks), texts[i]) << i;
        if (i < library.size()) {
            obrules::RuleItem rule;
            ASSERT_TRUE(ObParsePolicyRule(texts[i], rule)) << texts[i];
            EXPECT_EQ(ObNarrow(rule.displayName), library[i].name);
            EXPECT_EQ(rule.Triggers().Count(), 1u);
            EXPECT_GE(rule.Actions().Count(), 1u);
            EXPECT_GE(rule.Notifications().Count(), 1u);
        }
    }
    EXPECT_GE(sections["IniEventSection3"].chunks.size(), 5u);
}

TEST(ConsoleOutbreakPolicy, RulesThePluginCannotTakeWholeAreRefused) {
    std::vector<consoleagent::Value> policy{{"keep", "me", 0, "x", 0}};
    std::string error;
    for (const std::string& text : {std::string(), std::string(consoleagent::kOutbreakRuleRoom - 2, 'r')}) {
        EXPECT_FALSE(consoleagent::OutbreakPolicy({"R|DisplayName|fine", text}, &policy, &error));
        EXPECT_FALSE(error.empty());
        ASSERT_EQ(policy.size(), 1u) << "nothing made";
    }
    // The longest text that still fits with its quotes and terminator.
    const std::string longest(consoleagent::kOutbreakRuleRoom - 3, 'r');
    ASSERT_TRUE(consoleagent::OutbreakPolicy({longest}, &policy, &error)) << error;
    std::vector<std::string> chunks;
    std::map<std::string, Section> sections = Sections(policy);
    for (const auto& [index, chunk] : sections["IniEventSection0"].chunks)
        chunks.push_back(chunk);
    EXPECT_EQ(ObJoinChunks(chunks), longest);
    // An empty library is an empty policy.
    ASSERT_TRUE(consoleagent::OutbreakPolicy({}, &policy, &error));
    ASSERT_EQ(policy.size(), 1u);
    EXPECT_EQ(policy[0].number, 0);
}

} // namespace
